#include "DeskLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/null_sink.h>

#include "SafeFile.h"

namespace porvan {
namespace {

constexpr std::size_t kLogFileSize = 5242880;
constexpr std::size_t kLogFiles = 3;

// Opens the log for appending, never through a link at its name, never a
// FIFO or device; a new log is created 0600 (it holds card holders' data).
int openLogFile(const std::filesystem::path &file, std::string &why) {
    struct stat st {};
    int fd = openForAppend(file, 0600, why, &st);
    if (fd < 0) return -1;
    // A log of an earlier version may be open to others; one with other
    // names (hard links) is left as it is.
    if (st.st_nlink == 1 && (st.st_mode & 077) != 0) (void)::fchmod(fd, 0600);
    return fd;
}

// The rotating log: Porvan.log, then Porvan.1.log and Porvan.2.log, as the
// rotating sink names them; rotation renames, which replaces a link planted
// at a rotated name rather than writing through it.
class PrivateRotatingSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit PrivateRotatingSink(std::filesystem::path file) : file_(std::move(file)) {
        std::string why;
        fd_ = openLogFile(file_, why);
        if (fd_ < 0) throw spdlog::spdlog_ex(file_.string() + ": " + why);
        size_ = static_cast<std::size_t>(::lseek(fd_, 0, SEEK_END));
    }
    ~PrivateRotatingSink() override {
        if (fd_ >= 0) ::close(fd_);
    }

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        if (size_ > 0 && size_ + line.size() > kLogFileSize) rotate();
        if (fd_ < 0 || !writeAll(fd_, std::string_view(line.data(), line.size()))) {
            // A full disk, say: told once, the program goes on.
            if (!writeFailTold_) std::fprintf(stderr, "Porvan: log %s not written: %s\n", file_.c_str(), std::strerror(errno));
            writeFailTold_ = true;
            return;
        }
        size_ += line.size();
    }
    void flush_() override {} // every line is written at once

private:
    std::filesystem::path rotated(std::size_t index) const {
        if (index == 0) return file_;
        std::filesystem::path name = file_.parent_path() / file_.stem();
        name += "." + std::to_string(index);
        name += file_.extension();
        return name;
    }
    void rotate() {
        ::close(fd_);
        fd_ = -1;
        for (std::size_t i = kLogFiles - 1; i > 0; --i) ::rename(rotated(i - 1).c_str(), rotated(i).c_str());
        std::string why;
        fd_ = openLogFile(file_, why);
        size_ = 0;
    }

    std::filesystem::path file_;
    int fd_ = -1;
    std::size_t size_ = 0;
    bool writeFailTold_ = false;
};

} // namespace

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

bool openDeskLog(const std::filesystem::path &file, std::string &why) {
    try {
        setDeskLogSink(std::make_shared<PrivateRotatingSink>(file));
        return true;
    } catch (const spdlog::spdlog_ex &e) {
        why = "log " + file.string() + " not opened: " + e.what() + "; the program runs without a log";
        deskLog().error("{}", why);
        return false;
    }
}

bool openDeskLog(const std::filesystem::path &file) {
    std::string why;
    return openDeskLog(file, why);
}

std::string logNotOpenedText(const std::filesystem::path &file) {
    return "日志文件 " + file.string() + " 无法打开，本次运行不记日志";
}

void setDeskLogSink(std::shared_ptr<spdlog::sinks::sink> sink) {
    auto &l = deskLog();
    sink->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] [thread %t] %v");
    l.sinks().clear();
    l.sinks().push_back(std::move(sink));
}

} // namespace porvan
