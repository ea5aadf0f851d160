// The desk log's lines while the object lives.
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/ostream_sink.h>

#include "DeskLog.h"

namespace porvan::test {

// Sends the desk log into out_ while it lives, then into a sink that discards everything, not into
// the sink that was there before.
class DeskLogCapture {
public:
    DeskLogCapture() { setDeskLogSink(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)); }
    // The sink is swapped here, before out_ is destroyed, so the log never writes into a dead
    // stream.
    ~DeskLogCapture() { setDeskLogSink(std::make_shared<spdlog::sinks::null_sink_mt>()); }
    std::string text() const { return out_.str(); }

private:
    std::ostringstream out_;
};

} // namespace porvan::test
