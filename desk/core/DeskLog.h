// The desk program's log: one process-wide logger, silent until the
// program (or a test) opens its file.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <spdlog/logger.h>

namespace porvan {

// The log file beside the program.
inline constexpr const char *kDeskLogName = "Porvan.log";

// Sends the log to file (rotating, 5 MB a file, 3 files), opened without
// following a link at its name and created 0600; false when it cannot be
// opened (a link, FIFO or device is refused), the log then stays where it was.
bool openDeskLog(const std::filesystem::path &file);
// The same, with why it was not opened.
bool openDeskLog(const std::filesystem::path &file, std::string &why);
// The status strip's words for a log that could not be opened.
std::string logNotOpenedText(const std::filesystem::path &file);
// The logger every desk unit writes to.
spdlog::logger &deskLog();
// For tests: replace the logger's sinks with this one.
void setDeskLogSink(std::shared_ptr<spdlog::sinks::sink> sink);

} // namespace porvan
