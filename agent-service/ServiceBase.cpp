/*
 * Connects one service object, reached through the static `instance`, to the service manager:
 * serviceMain registers handleServiceControl, stores the status handle and runs the start
 * sequence, and the handler turns each control code into one of the stop, pause, continue and
 * shutdown sequences. Each sequence reports a pending state, calls the matching virtual hook and
 * reports the final state; an exception from the hook becomes an error event and a fallback
 * status. Every status change goes through reportStatus under one process-wide mutex that also
 * guards the shared check-point counter.
 */
#include "ServiceBase.h"

#include "ServiceIdentity.h"
#include "ServiceText.h"

#include <exception>
#include <system_error>
#include <vector>

#include <fmt/format.h>

using namespace svc;

CServiceBase *CServiceBase::instance = nullptr;
std::mutex CServiceBase::statusMutex;
// The counter is shared by all service objects and never reset here, so each pending report
// carries a higher value than the last: the first gets 1, the next 2.
std::uint32_t CServiceBase::checkPoint = 1;

CServiceBase::CServiceBase(const char *name, std::uint32_t controlsAccepted,
                           std::uint32_t errorEventId, std::uint16_t category)
    : name(name), errorEventId(errorEventId), category(category) {
    status.serviceType = SERVICE_WIN32_OWN_PROCESS;
    // A new object holds START_PENDING until serviceMain reports otherwise.
    status.currentState = SERVICE_START_PENDING;
    status.controlsAccepted = controlsAccepted;
}

CServiceBase::~CServiceBase() = default;

// The hooks do nothing; a subclass overrides the ones it needs.
void CServiceBase::onStart(int, char **) {}
void CServiceBase::onStop() {}
void CServiceBase::onPause() {}
void CServiceBase::onContinue() {}
void CServiceBase::onShutdown() {}

void CServiceBase::reportEvent(const std::string &message, std::uint16_t type,
                               std::uint32_t eventId, std::uint16_t category) {
    try {
        EventEntry entry;
        entry.source = name;
        entry.type = type;
        entry.category = category;
        entry.eventId = eventId;
        entry.strings = splitLines(message);
        reportEventEntry(entry);
    } catch (...) {
        // An entry that cannot be made is dropped: reporting never fails the caller.
    }
}

void CServiceBase::reportErrorCode(const std::string &step, std::uint32_t code) {
    std::string text;
    try {
        // Example: step "Service Stop" with code 5 gives "Service Stop failed with error code
        // 0x00000005", the code padded to eight hex digits; if building the text throws, nothing
        // is reported.
        text = cutText(fmt::format("{} failed with error code 0x{:08x}", step, code), 259);
    } catch (...) {
        return;
    }
    reportEvent(text, EVENTLOG_ERROR_TYPE, errorEventId, category);
}

void CServiceBase::reportStatus(std::uint32_t state, std::uint32_t exitCode) {
    std::lock_guard<std::mutex> lock(statusMutex);
    status.currentState = state;
    status.win32ExitCode = exitCode;
    status.waitHint = 0;
    if (state == SERVICE_RUNNING || state == SERVICE_STOPPED) status.checkPoint = 0;
    else status.checkPoint = checkPoint++;
    // The status is sent while the lock is still held, so reports go out in the order their check
    // points were taken.
    setServiceStatus(statusHandle, status);
}

ServiceStatus CServiceBase::currentStatus() const {
    std::lock_guard<std::mutex> lock(statusMutex);
    return status;
}

void CServiceBase::serviceMain(int argc, char **argv) {
    CServiceBase *service = instance;
    // With no instance nothing is registered and no status is sent.
    if (!service) return;
    std::uint32_t error = 0;
    StatusHandle handle = registerServiceCtrlHandler(service->name, handleServiceControl, error);
    if (!handle) {
        // No status can be sent: the start failure shows in the event entries only.
        service->reportErrorCode("Service Start", error);
        return;
    }
    {
        // The handle is stored under the same mutex under which reportStatus reads it.
        std::lock_guard<std::mutex> lock(statusMutex);
        service->statusHandle = handle;
    }
    try {
        service->reportStatus(SERVICE_START_PENDING);
        service->onStart(argc, argv);
        service->reportStatus(SERVICE_RUNNING);
    } catch (const std::system_error &e) {
        // The system error's code becomes both the event's code and the service's exit code.
        std::uint32_t code = static_cast<std::uint32_t>(e.code().value());
        service->reportErrorCode("Service Start", code);
        service->reportStatus(SERVICE_STOPPED, code);
    } catch (...) {
        // Any other exception gives the generic event and STOPPED with exit code 0.
        service->reportEvent("Service failed to start.", EVENTLOG_ERROR_TYPE, service->errorEventId,
                             service->category);
        service->reportStatus(SERVICE_STOPPED);
    }
}

void CServiceBase::handleServiceControl(std::uint32_t control) {
    CServiceBase *service = instance;
    if (!service) return;
    // Other control codes are ignored; each sequence runs within the handler's call.
    switch (control) {
    case SERVICE_CONTROL_STOP: service->stopService(); break;
    case SERVICE_CONTROL_PAUSE: service->pauseService(); break;
    case SERVICE_CONTROL_CONTINUE: service->continueService(); break;
    case SERVICE_CONTROL_SHUTDOWN: service->shutdownService(); break;
    default: break;
    }
}

namespace {

// Runs one control step; a failure becomes an error entry (with the code
// for a system error, with `failureText` otherwise) and then `onFailure`.
template <class Step, class Failure>
void runControl(CServiceBase &service, std::uint32_t errorEventId, std::uint16_t category,
                const char *stepName, const char *failureText, Step step, Failure onFailure) {
    try {
        step();
    } catch (const std::system_error &e) {
        service.reportErrorCode(stepName, static_cast<std::uint32_t>(e.code().value()));
        onFailure();
    } catch (...) {
        service.reportEvent(failureText, EVENTLOG_ERROR_TYPE, errorEventId, category);
        onFailure();
    }
}

} // namespace

void CServiceBase::stopService() {
    // The state is read before the sequence so that a failed stop reports the state the service
    // was in, for example PAUSED stays PAUSED rather than becoming RUNNING.
    std::uint32_t original = currentStatus().currentState;
    runControl(
        *this, errorEventId, category, "Service Stop", "Service failed to stop.",
        [&] {
            reportStatus(SERVICE_STOP_PENDING);
            onStop();
            reportStatus(SERVICE_STOPPED);
        },
        [&] { reportStatus(original); });
}

void CServiceBase::pauseService() {
    runControl(
        *this, errorEventId, category, "Service Pause", "Service failed to pause.",
        [&] {
            reportStatus(SERVICE_PAUSE_PENDING);
            onPause();
            reportStatus(SERVICE_PAUSED);
        },
        [&] { reportStatus(SERVICE_RUNNING); });
}

void CServiceBase::continueService() {
    runControl(
        *this, errorEventId, category, "Service Continue", "Service failed to resume.",
        [&] {
            reportStatus(SERVICE_CONTINUE_PENDING);
            onContinue();
            reportStatus(SERVICE_RUNNING);
        },
        [&] { reportStatus(SERVICE_PAUSED); });
}

void CServiceBase::shutdownService() {
    runControl(
        *this, errorEventId, category, "Service Shutdown", "Service failed to shut down.",
        [&] {
            // No pending state is sent before onShutdown, and after a failure no status follows
            // the error event.
            onShutdown();
            reportStatus(SERVICE_STOPPED);
        },
        [] {});
}
