/*
 * Runs the agent either as a service or as a console process, and stops it across threads. onStart
 * picks the mode from the stored arguments, then starts serviceWorker on a thread made by
 * createThread or runs it inline. serviceWorker calls runAgent and sets the shared stoppedEvent
 * last. onStop and onShutdown keep calling requestAgentStop until that event is set. A
 * process-wide reference guarded by one mutex lets onConsoleSignal stop the service and then
 * release it.
 */
#include "VelcaroServiceCore.h"

#include "ServiceIdentity.h"
#include "ServiceText.h"
#include "ZNTLog.h"

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

using namespace svc;

// Only the stop and shutdown controls are accepted; stoppedEvent is made here so the worker can
// hold its own share of it.
CVelcaroServiceCore::CVelcaroServiceCore()
    : CServiceBase(kServiceName, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN, kMsgServiceFailure,
                   static_cast<std::uint16_t>(kCategoryService)),
      stoppedEvent(std::make_shared<ManualResetEvent>()) {}

CVelcaroServiceCore::~CVelcaroServiceCore() = default;

void CVelcaroServiceCore::onStart(int, char **) {
    try {
        reportEvent("Velcaro Service is starting...", EVENTLOG_INFORMATION_TYPE, kMsgServiceStartup,
                    category);
        // argc and argv are the stored members, not the unnamed parameters; argv[1] is the mode
        // word, matched without regard to case.
        if (argc < 2) {
            reportEvent("Velcaro Service:\nNo run mode specified.", EVENTLOG_ERROR_TYPE,
                        kMsgServiceStartup, category);
            throw std::runtime_error("no run mode specified");
        }
        const bool serve = equalsNoCase(argv[1], "serve");
        std::string config = "config.cfg";
        // "-config" must be followed by a name in argv[3]; without "-config" the default name
        // stays.
        if (argc > 2 && equalsNoCase(argv[2], "-config")) {
            if (argc < 4) throw std::runtime_error("no configuration file name");
            config = argv[3];
        }
        // The path has no other use: no file is read.
        try {
            reportEvent("Velcaro Service\n The service is pretending to read configuration from " + config,
                        EVENTLOG_INFORMATION_TYPE, kMsgServiceStartup, category);
        } catch (const std::exception &e) {
            reportEvent(cutText(fmt::format("Velcaro Service\nError reading configuration {}", e.what()), 259),
                        EVENTLOG_ERROR_TYPE, kMsgServiceStartup, category);
        }

        if (serve) {
            reportEvent("Velcaro Service will run as a service.", EVENTLOG_INFORMATION_TYPE,
                        kMsgServiceStartup, category);
            int code = createThread([this] { serviceWorker(this); });
            // createThread reports failure as a nonzero code, which becomes the code of the
            // system_error.
            if (code != 0) {
                reportEvent("Velcaro Service couldn't create worker thread.", EVENTLOG_ERROR_TYPE,
                            kMsgServiceStartup, category);
                // A service without its worker has not started.
                throw std::system_error(code, std::system_category(), "worker thread");
            }
            return;
        }
        std::fputs("Velcaro Service is running as a regular process.\n", stdout);
        std::fflush(stdout);
        // In console mode the worker runs on this thread, so onStart returns only after the agent
        // has ended and stoppedEvent is set.
        serviceWorker(this);
    } catch (...) {
        // No worker will run in this object: a later stop must not wait for one.
        stoppedEvent->set();
        throw;
    }
}

void CVelcaroServiceCore::onStop() { stopAndWait(); }

void CVelcaroServiceCore::onShutdown() { stopAndWait(); }

void CVelcaroServiceCore::stopAndWait() {
    reportEvent("Velcaro Service is stopping", EVENTLOG_INFORMATION_TYPE, kMsgServiceShutdown, category);
    stopping = 1;
    // The agent clears its stop request as its first step, so a request made
    // just before that would be lost: repeat it until the worker is done.
    while (!stoppedEvent->isSet()) {
        requestAgentStop();
        // Each round waits up to stopRetryInterval (100 ms by default), so a lost request is
        // repeated at that pace.
        stoppedEvent->wait(stopRetryInterval);
    }
}

void CVelcaroServiceCore::serviceWorker(CVelcaroServiceCore *service) {
    std::shared_ptr<ManualResetEvent> stopped = service->stoppedEvent;
    service->reportEvent("Velcaro Service has started.", EVENTLOG_INFORMATION_TYPE, kMsgServiceStartup,
                         service->category);
    // Any exception from runAgent is logged and swallowed, so the closing entry and the setting of
    // stoppedEvent always happen.
    try {
        service->runAgent();
    } catch (const std::exception &e) {
        ZNT_ERROR("agent ended by an error: {}", e.what());
    } catch (...) {
        ZNT_ERROR("agent ended by an error");
    }
    service->reportEvent("Velcaro Service has stopped.", EVENTLOG_INFORMATION_TYPE, kMsgServiceShutdown,
                         service->category);
    // The last use of the service object: it may be released from here on.
    stopped->set();
}

namespace {
// Guards every set, take and copy of the process-wide reference.
std::mutex referenceMutex;
std::shared_ptr<CServiceBase> &serviceReference() {
    static std::shared_ptr<CServiceBase> reference;
    return reference;
}
} // namespace

void setServiceReference(std::shared_ptr<CServiceBase> service) {
    std::lock_guard<std::mutex> lock(referenceMutex);
    serviceReference() = std::move(service);
}

std::shared_ptr<CServiceBase> takeServiceReference() {
    std::lock_guard<std::mutex> lock(referenceMutex);
    // exchange hands back the stored reference and leaves it empty, so a second call returns null.
    return std::exchange(serviceReference(), nullptr);
}

void onConsoleSignal(int) {
    std::shared_ptr<CServiceBase> service;
    {
        std::lock_guard<std::mutex> lock(referenceMutex);
        // The copy is taken under the lock and used outside it: stopService may wait for the
        // worker, and the copy keeps the object alive even if the reference is taken meanwhile.
        service = serviceReference();
    }
    if (!service) return;
    service->stopService();
    // stopService has returned, so the worker no longer uses the object.
    takeServiceReference();
}

void setupServiceLogging(bool console) {
    static const char *const pattern = "[%Y-%m-%d %H:%M:%S.%e] [%^%l%$] [%!][%s:%#] %v";
    std::vector<spdlog::sink_ptr> sinks;
    if (console) {
        auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
        sink->set_level(spdlog::level::info);
        sink->set_formatter(
            std::make_unique<spdlog::pattern_formatter>(pattern, spdlog::pattern_time_type::local, "\r\n"));
        sinks.push_back(sink);
    }
    try {
        // Rotates at 5242880 bytes, keeping 10 files and not rotating on open; the path is
        // relative to the current folder.
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>("logs/VelcaroSvr.log", 5242880, 10,
                                                                           false);
        sink->set_level(spdlog::level::info);
        sink->set_pattern(pattern);
        sinks.push_back(sink);
    } catch (const std::exception &e) {
        // The agent runs on without its log file.
        std::fprintf(stderr, "Cannot open the log file logs/VelcaroSvr.log: %s\n", e.what());
    }
    // In service mode with the file sink failed, the logger has no sinks and entries go nowhere.
    auto logger = std::make_shared<spdlog::logger>("multi_sink", sinks.begin(), sinks.end());
    logger->set_level(spdlog::level::info);
    // Each entry at info or above is flushed at once, so the file stays current if the process
    // ends abruptly.
    logger->flush_on(spdlog::level::info);
    spdlog::set_default_logger(logger);
}
