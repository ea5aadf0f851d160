// The service manager is systemd (Type=notify): status through sd_notify,
// controls as signals taken from a signalfd on one thread, entries to the
// journal. Nothing here runs inside a signal handler.
#include "ServicePlatform.h"

#include "ServiceIdentity.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/uio.h>
#include <syslog.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-journal.h>

namespace svc {

class StatusChannel {
public:
    StatusChannel(std::string name, ControlHandler handler)
        : name(std::move(name)), handler(handler) {}

    const std::string name;
    const ControlHandler handler;
    std::atomic<bool> stopped{false};

    void remember(const ServiceStatus &status) {
        std::lock_guard<std::mutex> lock(mutex_);
        last_ = status;
        if (status.currentState == SERVICE_STOPPED) stopped = true;
    }

    // Whether the service manager would hand this control to the service now.
    bool accepts(std::uint32_t control) const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (last_.currentState == SERVICE_STOPPED || last_.currentState == SERVICE_STOP_PENDING)
            return false;
        switch (control) {
        case SERVICE_CONTROL_STOP: return (last_.controlsAccepted & SERVICE_ACCEPT_STOP) != 0;
        case SERVICE_CONTROL_PAUSE:
        case SERVICE_CONTROL_CONTINUE:
            return (last_.controlsAccepted & SERVICE_ACCEPT_PAUSE_CONTINUE) != 0;
        case SERVICE_CONTROL_SHUTDOWN: return (last_.controlsAccepted & SERVICE_ACCEPT_SHUTDOWN) != 0;
        case SERVICE_CONTROL_INTERROGATE: return true;
        default: return false;
        }
    }

private:
    mutable std::mutex mutex_;
    ServiceStatus last_;
};

namespace {

using namespace std::chrono_literals;

// One signal of `set`, or 0 when none came within the wait.
int waitForSignal(const sigset_t &set, std::chrono::milliseconds wait) {
    timespec limit{};
    limit.tv_sec = static_cast<time_t>(wait.count() / 1000);
    limit.tv_nsec = static_cast<long>((wait.count() % 1000) * 1000000);
    int signal = sigtimedwait(&set, nullptr, &limit);
    return signal > 0 ? signal : 0;
}

// Waits for the signals of a set (blocked in every thread) without waking
// on a timer: the thread sleeps in poll() on a signalfd and on an eventfd
// that wake() writes, so an idle service costs no wake-ups and a stop is
// seen at once.
class SignalWaiter {
public:
    explicit SignalWaiter(const sigset_t &set) : set_(set) {
        signals_ = signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
        wakeups_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    ~SignalWaiter() {
        if (signals_ >= 0) ::close(signals_);
        if (wakeups_ >= 0) ::close(wakeups_);
    }
    SignalWaiter(const SignalWaiter &) = delete;
    SignalWaiter &operator=(const SignalWaiter &) = delete;

    // Blocks until wake() (returns 0) or, with takeSignals, a signal of the
    // set (returns it). Without takeSignals signals stay pending. May also
    // return 0 early; the caller looks at its state and waits again.
    int wait(bool takeSignals) {
        if (signals_ < 0 || wakeups_ < 0) {
            // No descriptors to sleep on: short timed waits as a fallback.
            if (takeSignals) return waitForSignal(set_, 100ms);
            std::this_thread::sleep_for(10ms);
            return 0;
        }
        pollfd fds[2] = {{wakeups_, POLLIN, 0}, {signals_, POLLIN, 0}};
        if (::poll(fds, takeSignals ? 2 : 1, -1) <= 0) return 0;
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] ssize_t n = ::read(wakeups_, &count, sizeof count);
            return 0;
        }
        if (!takeSignals || !(fds[1].revents & POLLIN)) return 0;
        signalfd_siginfo info{};
        if (::read(signals_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
        return static_cast<int>(info.ssi_signo);
    }

    // Ends the current or the next wait.
    void wake() {
        if (wakeups_ < 0) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeups_, &one, sizeof one);
    }

private:
    sigset_t set_;
    int signals_ = -1;
    int wakeups_ = -1;
};

struct DispatcherState {
    std::mutex mutex;
    bool active = false;
    std::string name;
    StatusChannel *channel = nullptr;
    // The running dispatcher's wait, woken when what it waits for changes.
    SignalWaiter *waiter = nullptr;
    // Channels stay alive for the whole process: a status handle is never
    // invalidated while a service object still holds it.
    std::vector<std::unique_ptr<StatusChannel>> channels;
};

DispatcherState &dispatcher() {
    static DispatcherState state;
    return state;
}

void wakeDispatcher() {
    DispatcherState &state = dispatcher();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.waiter) state.waiter->wake();
}

bool underServiceManager() {
    const char *socket = std::getenv("NOTIFY_SOCKET");
    return socket && *socket;
}

sigset_t serviceSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    return set;
}

sigset_t consoleSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

const char *stateText(std::uint32_t state) {
    switch (state) {
    case SERVICE_STOPPED: return "Stopped";
    case SERVICE_START_PENDING: return "Starting";
    case SERVICE_STOP_PENDING: return "Stopping";
    case SERVICE_RUNNING: return "Running";
    case SERVICE_CONTINUE_PENDING: return "Continuing";
    case SERVICE_PAUSE_PENDING: return "Pausing";
    case SERVICE_PAUSED: return "Paused";
    default: return "Unknown";
    }
}

} // namespace

std::string notifyText(const ServiceStatus &status) {
    std::string text;
    if (status.currentState == SERVICE_RUNNING) text += "READY=1\n";
    if (status.currentState == SERVICE_STOP_PENDING || status.currentState == SERVICE_STOPPED)
        text += "STOPPING=1\n";
    text += "STATUS=";
    text += stateText(status.currentState);
    if (status.checkPoint != 0) text += fmt::format(" (check point {})", status.checkPoint);
    if (status.win32ExitCode != 0) text += fmt::format("\nERRNO={}", status.win32ExitCode);
    return text;
}

StatusHandle registerServiceCtrlHandler(const char *name, ControlHandler handler,
                                        std::uint32_t &error) {
    if (!underServiceManager()) {
        error = ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
        return nullptr;
    }
    DispatcherState &state = dispatcher();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.active && state.name != name) {
        error = ERROR_SERVICE_DOES_NOT_EXIST;
        return nullptr;
    }
    state.channels.push_back(std::make_unique<StatusChannel>(name, handler));
    state.channel = state.channels.back().get();
    if (state.waiter) state.waiter->wake();
    error = 0;
    return state.channel;
}

bool setServiceStatus(StatusHandle handle, const ServiceStatus &status) {
    if (!handle) return false;
    handle->remember(status);
    // A stopped service takes no more signals: the dispatcher looks again.
    if (status.currentState == SERVICE_STOPPED) wakeDispatcher();
    return sd_notify(0, notifyText(status).c_str()) > 0;
}

void blockServiceSignals() {
    sigset_t set = serviceSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::uint32_t startServiceCtrlDispatcher(const char *name, ServiceMainFunction serviceMain,
                                         ConsoleSignalHandler onConsoleSignal) {
    if (!underServiceManager()) return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
    DispatcherState &state = dispatcher();
    SignalWaiter waiter(serviceSignals());
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.active = true;
        state.name = name;
        state.channel = nullptr;
        state.waiter = &waiter;
    }
    auto currentChannel = [&state] {
        std::lock_guard<std::mutex> lock(state.mutex);
        return state.channel;
    };

    // The service's start parameters: its name alone.
    std::string serviceName = name;
    char *serviceArgv[] = {serviceName.data(), nullptr};
    std::atomic<bool> mainDone{false};
    std::thread mainThread([&] {
        serviceMain(1, serviceArgv);
        mainDone = true;
        waiter.wake();
    });

    for (;;) {
        StatusChannel *channel = currentChannel();
        bool done = mainDone.load();
        if (done && (!channel || channel->stopped)) break;
        // No handler yet, or stopped while its main still runs: leave the
        // signals pending rather than lose them, and wait to be woken.
        const bool listening = channel && !channel->stopped;
        int signal = waiter.wait(listening);
        if (signal == 0) continue;
        if (signal == SIGINT) {
            if (onConsoleSignal) onConsoleSignal(signal);
            continue;
        }
        std::uint32_t control = signal == SIGTERM   ? SERVICE_CONTROL_STOP
                                : signal == SIGUSR1 ? SERVICE_CONTROL_PAUSE
                                : signal == SIGUSR2 ? SERVICE_CONTROL_CONTINUE
                                                    : 0;
        if (control != 0 && channel->accepts(control)) channel->handler(control);
    }
    mainThread.join();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.active = false;
        state.waiter = nullptr;
    }
    return 0;
}

struct ConsoleSignalThread::State {
    ConsoleSignalHandler handler;
    std::atomic<bool> stopping{false};
    SignalWaiter waiter{consoleSignals()};
    std::thread thread;
};

ConsoleSignalThread::ConsoleSignalThread(ConsoleSignalHandler handler) : state_(std::make_unique<State>()) {
    state_->handler = handler;
    State *state = state_.get();
    state_->thread = std::thread([state] {
        while (!state->stopping) {
            int signal = state->waiter.wait(true);
            if (signal != 0 && state->handler) state->handler(signal);
        }
    });
}

ConsoleSignalThread::~ConsoleSignalThread() { stop(); }

void ConsoleSignalThread::stop() {
    state_->stopping = true;
    state_->waiter.wake();
    if (state_->thread.joinable()) state_->thread.join();
}

bool writeJournalEvent(const EventEntry &entry) {
    int priority = entry.type == EVENTLOG_ERROR_TYPE     ? LOG_ERR
                   : entry.type == EVENTLOG_WARNING_TYPE ? LOG_WARNING
                                                         : LOG_INFO;
    std::string message = "MESSAGE=";
    for (std::size_t i = 0; i < entry.strings.size(); ++i) {
        if (i) message += '\n';
        message += entry.strings[i];
    }
    std::vector<std::string> fields;
    fields.push_back(std::move(message));
    fields.push_back("MESSAGE_ID=" + journalMessageId(entry.eventId));
    fields.push_back(fmt::format("PRIORITY={}", priority));
    fields.push_back("SYSLOG_IDENTIFIER=" + entry.source);
    fields.push_back(fmt::format("EVENT_ID=0x{:08X}", entry.eventId));
    fields.push_back(fmt::format("EVENT_CATEGORY={}", entry.category));
    for (std::size_t i = 0; i < entry.strings.size(); ++i)
        fields.push_back(fmt::format("EVENT_STRING_{}={}", i + 1, entry.strings[i]));
    std::vector<iovec> iov;
    iov.reserve(fields.size());
    for (std::string &field : fields) iov.push_back({field.data(), field.size()});
    return sd_journal_sendv(iov.data(), static_cast<int>(iov.size())) == 0;
}

} // namespace svc
