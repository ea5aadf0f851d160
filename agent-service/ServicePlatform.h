// The service manager's side of a service, as the service base expects it:
// status reports, controls, the dispatcher, event entries, worker threads and
// a manual-reset event. On Linux the service manager is systemd: status goes
// out through sd_notify, controls arrive as signals that one thread waits for,
// and event entries go to the journal.
#pragma once

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace svc {

// Service states, controls and accepted-control bits (the platform's values).
inline constexpr std::uint32_t SERVICE_WIN32_OWN_PROCESS = 0x10;
inline constexpr std::uint32_t SERVICE_STOPPED = 1;
inline constexpr std::uint32_t SERVICE_START_PENDING = 2;
inline constexpr std::uint32_t SERVICE_STOP_PENDING = 3;
inline constexpr std::uint32_t SERVICE_RUNNING = 4;
inline constexpr std::uint32_t SERVICE_CONTINUE_PENDING = 5;
inline constexpr std::uint32_t SERVICE_PAUSE_PENDING = 6;
inline constexpr std::uint32_t SERVICE_PAUSED = 7;

inline constexpr std::uint32_t SERVICE_CONTROL_STOP = 1;
inline constexpr std::uint32_t SERVICE_CONTROL_PAUSE = 2;
inline constexpr std::uint32_t SERVICE_CONTROL_CONTINUE = 3;
inline constexpr std::uint32_t SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr std::uint32_t SERVICE_CONTROL_SHUTDOWN = 5;

inline constexpr std::uint32_t SERVICE_ACCEPT_STOP = 1;
inline constexpr std::uint32_t SERVICE_ACCEPT_PAUSE_CONTINUE = 2;
inline constexpr std::uint32_t SERVICE_ACCEPT_SHUTDOWN = 4;

// The dispatcher was started outside a service manager.
inline constexpr std::uint32_t ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
// The service main registered a handler under a name the dispatcher does not run.
inline constexpr std::uint32_t ERROR_SERVICE_DOES_NOT_EXIST = 1060;

struct ServiceStatus {
    std::uint32_t serviceType = SERVICE_WIN32_OWN_PROCESS;
    std::uint32_t currentState = SERVICE_START_PENDING;
    std::uint32_t controlsAccepted = 0;
    std::uint32_t win32ExitCode = 0;
    std::uint32_t serviceSpecificExitCode = 0;
    std::uint32_t checkPoint = 0;
    std::uint32_t waitHint = 0;
};

// The sd_notify text for one status report: READY=1 with RUNNING,
// STOPPING=1 with STOP_PENDING and STOPPED, a STATUS= line naming the state
// (and the check point when it carries one), ERRNO= for a non-zero exit code.
std::string notifyText(const ServiceStatus &status);

class StatusChannel;
// Empty until the control handler is registered; empty for good in console mode.
using StatusHandle = StatusChannel *;
using ControlHandler = void (*)(std::uint32_t control);
using ServiceMainFunction = void (*)(int argc, char **argv);
using ConsoleSignalHandler = void (*)(int signal);

// Registers the control handler of the service that the dispatcher runs.
// Returns the status handle, or null with the error code in `error`.
StatusHandle registerServiceCtrlHandler(const char *name, ControlHandler handler,
                                        std::uint32_t &error);
// Sends the status to the service manager. False when it could not be sent.
bool setServiceStatus(StatusHandle handle, const ServiceStatus &status);

// The signals that serve and run handle on a waiting thread. They must be
// blocked before the process starts any thread, so that none of them is
// delivered anywhere else.
void blockServiceSignals();

// Runs one service: calls `serviceMain` on a thread of its own and turns the
// signals into controls for the registered handler on the calling thread:
// SIGTERM stop, SIGUSR1 pause, SIGUSR2 continue; SIGINT goes to
// `onConsoleSignal`. Controls that the service does not accept, or that come
// while it is stopping, are not delivered. Returns 0 once the service has
// reported STOPPED and its main has returned, or
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when no service manager started
// the process (no NOTIFY_SOCKET).
std::uint32_t startServiceCtrlDispatcher(const char *name, ServiceMainFunction serviceMain,
                                         ConsoleSignalHandler onConsoleSignal);

// Waits on its own thread for SIGINT and SIGTERM and calls the handler for
// each, one at a time. Stopping it joins the thread.
class ConsoleSignalThread {
public:
    explicit ConsoleSignalThread(ConsoleSignalHandler handler);
    ~ConsoleSignalThread();
    ConsoleSignalThread(const ConsoleSignalThread &) = delete;
    ConsoleSignalThread &operator=(const ConsoleSignalThread &) = delete;
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// One event entry as the journal receives it.
struct EventEntry {
    std::string source;
    std::uint16_t type = 0;
    std::uint16_t category = 0;
    std::uint32_t eventId = 0;
    std::vector<std::string> strings;
};

// Writes one entry to the journal: MESSAGE (the strings, one a line),
// MESSAGE_ID, PRIORITY, SYSLOG_IDENTIFIER (the source), EVENT_ID,
// EVENT_CATEGORY and EVENT_STRING_1.. . False when it was not written.
bool writeJournalEvent(const EventEntry &entry);

using EventWriter = std::function<bool(const EventEntry &)>;
// Where event entries go; the journal by default. Returns the previous writer.
EventWriter setEventWriter(EventWriter writer);
// Writes one entry with the current writer.
bool reportEventEntry(const EventEntry &entry);

// Starts a detached thread running `body`. Returns 0, or the system error
// code when the thread could not be made.
int createThread(std::function<void()> body);

// A manual-reset event: once set it stays set.
class ManualResetEvent {
public:
    void set();
    bool isSet() const;
    // True when the event is set, at once or within the timeout.
    bool wait(std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool set_ = false;
};

} // namespace svc
