// The agent service without its client type: start in serve or console mode,
// the worker's frame, the stop that waits for the worker, and the service's
// logging. CVelcaroServiceT adds the client.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ServiceBase.h"

class CVelcaroServiceCore : public CServiceBase {
public:
    CVelcaroServiceCore();
    ~CVelcaroServiceCore() override;

    // Reads the stored argc/argv: "serve" runs the worker on a thread of its
    // own and returns; any other word runs it here and returns when it ends.
    void onStart(int argc, char **argv) override;
    // Both set `stopping`, repeat the client's stop request and return once
    // the worker has set `stoppedEvent`.
    void onStop() override;
    void onShutdown() override;

    // The worker: its entries around the agent; sets `stoppedEvent` last.
    static void serviceWorker(CVelcaroServiceCore *service);

    // The service's own stop request.
    std::atomic<std::int32_t> stopping{0};
    // Set by the worker as its last action; shared, so that setting it never
    // touches a service object that is already released.
    const std::shared_ptr<svc::ManualResetEvent> stoppedEvent;

    // How the serve-mode worker thread is made (a seam for tests).
    std::function<int(std::function<void()>)> createThread = svc::createThread;
    // How often onStop repeats the client's stop request while it waits.
    std::chrono::milliseconds stopRetryInterval{100};

protected:
    // Makes the client, stores it and, unless `stopping` is set, runs its
    // agent until the stop request; keeps no reference to it on return.
    virtual void runAgent() = 0;
    // Sets the stored client's stop request, if there is a client.
    virtual void requestAgentStop() = 0;

private:
    void stopAndWait();
};

// The process-wide service reference: set by the command line, released
// once, by onConsoleSignal or at program end.
void setServiceReference(std::shared_ptr<CServiceBase> service);
// Takes the reference out, leaving it empty.
std::shared_ptr<CServiceBase> takeServiceReference();

// SIGINT / SIGTERM in either mode: stops the service through the base's
// stopService, then releases the process-wide reference.
void onConsoleSignal(int signal);

// The logger "multi_sink": "logs/VelcaroSvr.log" in the current folder, and
// in console mode a colour console sink ahead of it.
void setupServiceLogging(bool console);

// The agent service over a client type that offers a default constructor,
// readUARTAgentThread() and an atomic stopRequested.
template <class Client>
class CVelcaroServiceT : public CVelcaroServiceCore {
public:
    // Called on each new client before it is stored; empty leaves the
    // client on its defaults.
    std::function<void(Client &)> prepareClient;

    // The client the worker made last, if any.
    std::shared_ptr<Client> currentClient() const {
        std::lock_guard<std::mutex> lock(clientMutex);
        return client;
    }

protected:
    void runAgent() override {
        auto made = std::make_shared<Client>();
        if (prepareClient) prepareClient(*made);
        {
            // A new client replaces (and releases) an older one.
            std::lock_guard<std::mutex> lock(clientMutex);
            client = made;
        }
        // A stop that came before the client was stored is seen here.
        if (stopping.load() == 0) made->readUARTAgentThread();
    }

    void requestAgentStop() override {
        if (std::shared_ptr<Client> current = currentClient()) current->stopRequested = true;
    }

private:
    mutable std::mutex clientMutex;
    std::shared_ptr<Client> client;
};
