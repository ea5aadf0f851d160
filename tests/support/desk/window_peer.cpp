// A stand-in for the desk program's sibling programs in the window registry
// tests: it finds, raises and sends messages to windows by caption, or shows
// a window of its own, in a process of its own.
//
//   porvan-window-peer own CAPTION [HEADROOM]   show a window, answer messages;
//                                               with HEADROOM, only that many
//                                               descriptors more than it has
//                                               open then (RLIMIT_NOFILE), and
//                                               the registry's log on stdout
//   porvan-window-peer send CAPTION MSG W L [TIMEOUT_MS]
//   porvan-window-peer refresh CAPTION          WM_USER+505, as an import does
//   porvan-window-peer find CAPTION
//   porvan-window-peer raise CAPTION
//   porvan-window-peer raw-send PATH UID        as user UID, a bare request
//   porvan-window-peer raw-own PATH UID         as user UID, answer bare requests
//
// The raw modes bypass the registry's own checks, to show what the other
// end does with a peer of another user; they need root to change user.
// Exit status: 0 done or answered, 1 not found or no answer, 2 bad
// arguments, 77 the user could not be changed.
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <grp.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "DeskLog.h"
#include "WindowFrame.h"
#include "WindowRegistry.h"

using namespace porvan;

namespace {

// Becomes uid, keeping only the right to pass the other user's folder
// permissions, so that a socket in the test's private folder is reachable.
bool becomeUser(uid_t uid) {
    if (geteuid() != 0) return false;
    if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) return false;
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    data[0].effective = data[0].permitted = 1u << CAP_DAC_OVERRIDE;
    return syscall(SYS_capset, &header, data) == 0;
}

int localSocket(const std::string &path, sockaddr_un &address) {
    if (path.size() >= sizeof address.sun_path) return -1;
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return socket(AF_UNIX, SOCK_STREAM, 0);
}

bool readFully(int fd, std::uint8_t *buffer, std::size_t size, int timeoutMs) {
    std::size_t got = 0;
    while (got < size) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        const ssize_t n = read(fd, buffer + got, size - got);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

int rawSend(const std::string &path) {
    sockaddr_un address;
    const int fd = localSocket(path, address);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        std::puts("no connection");
        return 1;
    }
    const auto frame = winreg::encodeRequest({winreg::RequestKind::Send, 0x5F9, 0, 0});
    if (write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) return 1;
    std::uint8_t reply[winreg::kReplySize];
    const bool answered = readFully(fd, reply, sizeof reply, 3000);
    std::puts(answered ? "reply" : "no reply");
    close(fd);
    return answered ? 0 : 1;
}

int rawOwn(const std::string &path) {
    sockaddr_un address;
    const int fd = localSocket(path, address);
    unlink(path.c_str());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(fd, 4) != 0) {
        std::puts("cannot listen");
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    // Answers every request until stdin closes or ten seconds pass.
    for (int round = 0; round < 100; ++round) {
        pollfd p[2]{{fd, POLLIN, 0}, {0, POLLIN, 0}};
        if (poll(p, 2, 100) < 0) break;
        if (p[1].revents) break;
        if (!(p[0].revents & POLLIN)) continue;
        const int peer = accept(fd, nullptr, nullptr);
        if (peer < 0) continue;
        std::uint8_t request[winreg::kRequestSize];
        if (readFully(peer, request, sizeof request, 1000)) {
            std::puts("request");
            std::fflush(stdout);
            const auto reply = winreg::encodeReply({winreg::RequestKind::Send, winreg::ReplyStatus::Done, 1});
            (void)!write(peer, reply.data(), reply.size());
        }
        close(peer);
    }
    unlink(path.c_str());
    close(fd);
    return 0;
}

// The registry's log lines on stdout, for the test to read.
class StdoutLines final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg &msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    void flush_() override {}
};

// Lowers the descriptor limit to what is open now plus headroom.
bool limitDescriptors(int headroom) {
    int open = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) ++open;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    limit.rlim_cur = static_cast<rlim_t>(open + headroom);
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

int own(QApplication &app, const QString &caption, int headroom) {
    if (headroom > 0) setDeskLogSink(std::make_shared<StdoutLines>());
    QWidget window;
    window.setWindowTitle(caption);
    new WindowPublisher(&window, [](unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
        std::printf("message %u %ju %jd\n", message, static_cast<std::uintmax_t>(wParam), static_cast<std::intmax_t>(lParam));
        std::fflush(stdout);
        return static_cast<std::intptr_t>(message + wParam + lParam);
    });
    window.show();
    if (headroom > 0 && !limitDescriptors(headroom)) return 2;
    std::puts("ready");
    std::fflush(stdout);
    // Runs until stdin closes (the test ends it) or it is killed.
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&app] {
        char buffer[64];
        if (read(0, buffer, sizeof buffer) <= 0) app.quit();
    });
    return app.exec();
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    const std::string mode = argv[1];
    if (mode == "raw-send" || mode == "raw-own") {
        if (argc != 4) return 2;
        if (!becomeUser(static_cast<uid_t>(std::strtoul(argv[3], nullptr, 10)))) return 77;
        return mode == "raw-send" ? rawSend(argv[2]) : rawOwn(argv[2]);
    }
    QApplication app(argc, argv);
    const QString caption = QString::fromUtf8(argv[2]);
    if (mode == "own") return own(app, caption, argc > 3 ? std::atoi(argv[3]) : 0);
    if (mode == "find") return findWindow(caption) ? 0 : 1;
    if (mode == "raise") return bringWindowToFront(caption) ? 0 : 1;
    if (mode == "refresh") return sendRefreshHistory(caption) ? 0 : 1;
    if (mode == "send" && (argc == 6 || argc == 7)) {
        const int timeout = argc == 7 ? std::atoi(argv[6]) : kWindowReplyTimeoutMs;
        const auto result = sendWindowMessage(caption, static_cast<unsigned>(std::strtoul(argv[3], nullptr, 0)),
                                              std::strtoull(argv[4], nullptr, 0), std::strtoll(argv[5], nullptr, 0),
                                              timeout);
        if (!result) {
            std::puts("none");
            return 1;
        }
        std::printf("%jd\n", static_cast<std::intmax_t>(*result));
        return 0;
    }
    return 2;
}
