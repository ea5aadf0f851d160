// Captures the core's log lines for a test: installs a default logger that
// writes "[level] [function] message" lines into memory, and restores the
// previous default logger when it goes away.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

namespace znt::test {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::vector<std::string> lines() const;
    // True when some line contains the text.
    bool contains(const std::string &text) const;
    // Number of lines that contain the text.
    std::size_t count(const std::string &text) const;
    void clear();

private:
    struct Sink;
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<spdlog::logger> previous_;
};

} // namespace znt::test
