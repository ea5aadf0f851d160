/*
 * Installs an spdlog default logger whose only sink formats each message as "[level] [function]
 * message" and keeps it in a vector, with trailing line breaks removed. The constructor saves the
 * previous default logger and the destructor puts it back. Reads copy the vector under readMutex,
 * a lock apart from the sink's own, so tests can query lines while logging goes on.
 */
#include "LogCapture.h"

#include <algorithm>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

namespace znt::test {

struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
    std::vector<std::string> lines;
    mutable std::mutex readMutex;

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override {
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        std::string line(buf.data(), buf.size());
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        std::lock_guard<std::mutex> lock(readMutex);
        lines.push_back(std::move(line));
    }
    void flush_() override {}
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()), previous_(spdlog::default_logger()) {
    sink_->set_pattern("[%l] [%!] %v");
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    // Trace level lets every message reach the sink.
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
}

LogCapture::~LogCapture() { spdlog::set_default_logger(previous_); }

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(sink_->readMutex);
    return sink_->lines;
}

bool LogCapture::contains(const std::string &text) const { return count(text) > 0; }

// Searches a copy, so no lock is held during the scan; a line with two matches counts once.
std::size_t LogCapture::count(const std::string &text) const {
    auto all = lines();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const std::string &l) {
        return l.find(text) != std::string::npos;
    }));
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(sink_->readMutex);
    sink_->lines.clear();
}

} // namespace znt::test
