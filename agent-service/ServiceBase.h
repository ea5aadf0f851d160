// Base class of a service: connects one service object to the service
// manager, turns its controls into calls of the virtual operations, keeps and
// sends the status with its check points, and writes event entries.
//
// The operations onStart .. onShutdown report failure by throwing: a
// std::system_error carries a system error code, anything else is an error
// without one. The control sequences tell the two apart.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "ServicePlatform.h"

class CServiceBase {
public:
    CServiceBase(const char *name, std::uint32_t controlsAccepted, std::uint32_t errorEventId,
                 std::uint16_t category);
    CServiceBase(const CServiceBase &) = delete;
    CServiceBase &operator=(const CServiceBase &) = delete;

    virtual ~CServiceBase();
    virtual void onStart(int argc, char **argv);
    virtual void onStop();
    virtual void onPause();
    virtual void onContinue();
    virtual void onShutdown();
    // Writes one entry; each non-empty line of the message is one string.
    virtual void reportEvent(const std::string &message, std::uint16_t type, std::uint32_t eventId,
                             std::uint16_t category);
    // Writes "<step> failed with error code 0x%08lx" as an error entry.
    virtual void reportErrorCode(const std::string &step, std::uint32_t code);

    // The service's entry, handed to the dispatcher; runs the start sequence
    // on `instance`.
    static void serviceMain(int argc, char **argv);
    // The control handler registered by serviceMain.
    static void handleServiceControl(std::uint32_t control);

    void stopService();
    void pauseService();
    void continueService();
    void shutdownService();

    // Sets the state and exit code and sends the status; pending states and
    // PAUSED carry the next check point, RUNNING and STOPPED carry 0.
    void reportStatus(std::uint32_t state, std::uint32_t exitCode = 0);

    // A copy of the status last set, for tests and diagnostics.
    svc::ServiceStatus currentStatus() const;

    // The service object that serviceMain and the control handler act on.
    // Not owning; set before the dispatcher starts.
    static CServiceBase *instance;

    const char *name;
    int argc = 0;
    char **argv = nullptr;

protected:
    svc::ServiceStatus status;
    svc::StatusHandle statusHandle = nullptr;
    std::uint32_t errorEventId;
    std::uint16_t category;

private:
    // Guards `status` and the process-wide check point.
    static std::mutex statusMutex;
    static std::uint32_t checkPoint;
};
