// UARTDevice on Linux: the reader's serial port is a tty driven through termios.
#include "IODevice.h"

#include <cerrno>
#include <chrono>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "ZNTLog.h"

namespace {

speed_t speedFor(int baud) {
    switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B0;
    }
}

bool applySpeed(int fd, termios &tio, speed_t speed) {
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

} // namespace

class UARTDevice::Poller final : public IODevice::BytePoller {
public:
    explicit Poller(int fd) : fd_(fd) {}

    int poll(uint8_t *dest, unsigned room, int waitMs) override {
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, waitMs);
        if (ready < 0) return errno == EINTR ? 0 : -1;
        if (ready == 0) return 0;
        // A hang-up or error without input: the port is gone.
        if (!(p.revents & POLLIN)) return -1;
        // All that is there, as far as the caller's buffer has room.
        ssize_t n = ::read(fd_, dest, room);
        if (n < 0) return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
        if (n == 0) return -1; // readable but nothing to read: hang-up
        return static_cast<int>(n);
    }

private:
    int fd_;
};

UARTDevice::UARTDevice(FrameCheck check, FrameEnd end) : frameCheck(check), frameEnd(end) {}

UARTDevice::~UARTDevice() { close(); }

std::string UARTDevice::devicePath(const std::string &portName) {
    // A NUL inside the name would silently cut the path.
    if (portName.find('\0') != std::string::npos) return {};
    std::string path = portName.find('/') == std::string::npos ? "/dev/" + portName : portName;
    if (path.size() + 1 > DEVICE_PATH_SIZE) return {};
    return path;
}

bool UARTDevice::init(const std::string &name, int baud) {
    if (isOpen()) close();
    std::string path = devicePath(name);
    if (path.empty()) {
        ZNT_ERROR("Port name does not fit the device path! name len = {}, path max = {}", name.size(),
                  DEVICE_PATH_SIZE - 1);
        return false;
    }
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    termios tio{};
    // The lock first: a port that another holder has must keep its exclusive flag.
    if (tcgetattr(fd, &tio) != 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    if (ioctl(fd, TIOCEXCL) != 0) {
        ::close(fd);
        return false;
    }
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (!applySpeed(fd, tio, B115200)) {
        ioctl(fd, TIOCNXCL);
        ::close(fd);
        return false;
    }
    tcflush(fd, TCIFLUSH);
    comPort = fd;
    purge();
    // Another rate than the list's, or one the port refuses, keeps 115200.
    speed_t speed = speedFor(baud);
    if (speed != B0 && applySpeed(fd, tio, speed)) purge();
    portName = name;
    return true;
}

std::string UARTDevice::name() { return "UART0000"; }

int UARTDevice::read_timeout(uint8_t *buffer, unsigned bufferLength, int timeoutMs, bool logInvalid) {
    if (!isOpen()) return -1;
    Poller poller(comPort);
    unsigned count = 0;
    // A failing poll only ends the loop; what came so far is returned.
    collectFrame(frameCheck, frameEnd, poller, buffer, bufferLength, timeoutMs, count);
    if (deliverFrame(frameCheck, buffer, count) < 0 && logInvalid) {
        ZNT_WARN("{} Recieve invalid! rcv_len = {},  rcv_data : {}, snd_len = {}, snd_data : {}", portName, count,
                 znt::log::hexDump(buffer, count), sent.snd_len, znt::log::hexDump(sent.snd_data, sent.keptCount()));
    }
    return static_cast<int>(count);
}

int UARTDevice::write_timeout(const uint8_t *data, unsigned length, int timeoutMs) {
    const bool secret = std::exchange(secretWrite, false);
    if (!isOpen()) return -1;
    if (data == nullptr) length = 0;
    tcflush(comPort, TCIFLUSH);
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    unsigned written = 0;
    while (written < length) {
        ssize_t n = ::write(comPort, data + written, length - written);
        if (n > 0) {
            written += static_cast<unsigned>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{comPort, POLLOUT, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) break;
    }
    if (secret) sent.rememberSecret(length);
    else sent.remember(data, length);
    return written > 0 ? 0 : -1;
}

void UARTDevice::purge() {
    if (isOpen()) tcflush(comPort, TCIFLUSH);
}

void UARTDevice::close() {
    if (!isOpen()) return;
    // The exclusive flag lives on the tty, not on our descriptor.
    ioctl(comPort, TIOCNXCL);
    ::close(comPort);
    comPort = -1;
}
