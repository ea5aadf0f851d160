#include "ReaderSimulator.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace znt::test {

ReaderSimulator::ReaderSimulator() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error(std::string("openpty failed: ") + std::strerror(errno));
    // Raw from the start: no echo, no line editing before the host sets the line up.
    termios tio{};
    tcgetattr(slave_, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave_, TCSANOW, &tio);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    const char *name = ttyname(slave_);
    if (name == nullptr) {
        ::close(master_);
        ::close(slave_);
        throw std::runtime_error("ttyname failed");
    }
    path_ = name;
    thread_ = std::thread([this] { run(); });
}

ReaderSimulator::~ReaderSimulator() { stop(); }

// Closing the master hangs the line up and removes the device node. The
// slave stays open until stop(): while any slave descriptor lives, the kernel
// keeps the pty's number, so no other pty (of another test program running
// alongside) appears under this path for the host to open by mistake.
void ReaderSimulator::unplug() {
    endThread();
    if (master_ >= 0) ::close(master_);
    master_ = -1;
    model_.dropOutput();
}

void ReaderSimulator::stop() {
    endThread();
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    master_ = slave_ = -1;
}

void ReaderSimulator::endThread() {
    stopRequested_ = true;
    if (thread_.joinable()) thread_.join();
}

termios ReaderSimulator::lineSettings() const {
    termios tio{};
    if (slave_ >= 0) tcgetattr(slave_, &tio);
    return tio;
}

void ReaderSimulator::run() {
    using Clock = ReaderModel::Clock;
    using std::chrono::milliseconds;
    Bytes out;            // a chunk the line has not taken in full yet
    std::size_t sent = 0;
    uint8_t in[4096];
    while (!stopRequested_) {
        Clock::time_point nextDue = Clock::time_point::max();
        // Write what is due, as far as the line takes it.
        for (;;) {
            if (sent == out.size()) {
                out.clear();
                sent = 0;
                if (!model_.takeDue(out, nextDue)) break;
            }
            ssize_t n = ::write(master_, out.data() + sent, out.size() - sent);
            if (n <= 0) break; // line full: again on the next turn
            sent += static_cast<std::size_t>(n);
        }
        // At most 5 ms asleep, so a stop takes effect soon.
        int waitMs = 5;
        if (sent < out.size()) {
            waitMs = 1;
        } else if (nextDue != Clock::time_point::max()) {
            auto left = std::chrono::duration_cast<milliseconds>(nextDue - Clock::now()).count();
            waitMs = static_cast<int>(std::clamp<long long>(left, 0, 5));
        }
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, waitMs) > 0 && (p.revents & POLLIN)) {
            ssize_t n = ::read(master_, in, sizeof in);
            if (n > 0) model_.hostWrote(in, static_cast<std::size_t>(n));
        }
    }
}

} // namespace znt::test
