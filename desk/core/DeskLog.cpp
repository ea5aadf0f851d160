#include "DeskLog.h"

#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

namespace porvan {

spdlog::logger &deskLog() {
    static auto logger = [] {
        auto l = std::make_shared<spdlog::logger>("porvan", std::make_shared<spdlog::sinks::null_sink_mt>());
        l->set_level(spdlog::level::info);
        l->flush_on(spdlog::level::info);
        l->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] [thread %t] %v");
        return l;
    }();
    return *logger;
}

bool openDeskLog(const std::filesystem::path &file) {
    try {
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.string(), 5242880, 3);
        setDeskLogSink(sink);
        return true;
    } catch (const spdlog::spdlog_ex &) {
        return false;
    }
}

void setDeskLogSink(std::shared_ptr<spdlog::sinks::sink> sink) {
    auto &l = deskLog();
    sink->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] [thread %t] %v");
    l.sinks().clear();
    l.sinks().push_back(std::move(sink));
}

} // namespace porvan
