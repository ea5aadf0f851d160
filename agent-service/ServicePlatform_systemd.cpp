// The service manager is systemd (Type=notify): status through sd_notify,
// controls as signals taken by sigtimedwait on one thread, entries to the
// journal. Nothing here runs inside a signal handler.
#include "ServicePlatform.h"

#include "ServiceIdentity.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <pthread.h>
#include <sys/uio.h>
#include <syslog.h>
#include <thread>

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

struct DispatcherState {
    std::mutex mutex;
    bool active = false;
    std::string name;
    StatusChannel *channel = nullptr;
    // Channels stay alive for the whole process: a status handle is never
    // invalidated while a service object still holds it.
    std::vector<std::unique_ptr<StatusChannel>> channels;
};

DispatcherState &dispatcher() {
    static DispatcherState state;
    return state;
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

// One signal of `set`, or 0 when none came within the wait.
int waitForSignal(const sigset_t &set, std::chrono::milliseconds wait) {
    timespec limit{};
    limit.tv_sec = static_cast<time_t>(wait.count() / 1000);
    limit.tv_nsec = static_cast<long>((wait.count() % 1000) * 1000000);
    int signal = sigtimedwait(&set, nullptr, &limit);
    return signal > 0 ? signal : 0;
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
    error = 0;
    return state.channel;
}

bool setServiceStatus(StatusHandle handle, const ServiceStatus &status) {
    if (!handle) return false;
    handle->remember(status);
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
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.active = true;
        state.name = name;
        state.channel = nullptr;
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
    });

    const sigset_t signals = serviceSignals();
    for (;;) {
        StatusChannel *channel = currentChannel();
        bool done = mainDone.load();
        if (done && (!channel || channel->stopped)) break;
        if (!channel || channel->stopped) {
            // No handler yet, or stopped while its main still runs: leave the
            // signals pending rather than lose them.
            std::this_thread::sleep_for(10ms);
            continue;
        }
        int signal = waitForSignal(signals, 100ms);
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
    }
    return 0;
}

struct ConsoleSignalThread::State {
    ConsoleSignalHandler handler;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

ConsoleSignalThread::ConsoleSignalThread(ConsoleSignalHandler handler) : state_(std::make_unique<State>()) {
    state_->handler = handler;
    State *state = state_.get();
    state_->thread = std::thread([state] {
        const sigset_t signals = consoleSignals();
        while (!state->stopping) {
            int signal = waitForSignal(signals, 100ms);
            if (signal != 0 && state->handler) state->handler(signal);
        }
    });
}

ConsoleSignalThread::~ConsoleSignalThread() { stop(); }

void ConsoleSignalThread::stop() {
    state_->stopping = true;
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
