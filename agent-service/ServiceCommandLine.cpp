#include "ServiceCommandLine.h"

#include "ServiceIdentity.h"
#include "ServiceInstall.h"
#include "ServiceText.h"
#include "VelcaroService.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include <fmt/format.h>

namespace svc {

void printUsage() {
    std::fputs("\nVelcaro Windows Service\n\n", stdout);
    std::fputs("Parameters:\n\n", stdout);
    std::fputs(" install [-start-type <2..4> -account <account-name> -password <account-password> "
               "-config <configuration-file-path>]\n  - to install the service.\n",
               stdout);
    std::fputs("    service start types are:\n", stdout);
    std::fputs("     2 - service started automatically by the service control manager during system "
               "startup.\n",
               stdout);
    std::fputs("     3 - service started manually or by calling StartService function from another "
               "process.\n",
               stdout);
    std::fputs("     4 - service installed in the \"disabled\" state, and cannot be started until "
               "enabled.\n",
               stdout);
    std::fputs(" run [-config <configuration-file-path>]\n  - to start as a regular process (not a "
               "service)\n",
               stdout);
    std::fputs(" uninstall\n  - to remove the service.\n", stdout);
}

namespace {

int installCommand(int argc, char **argv) {
    try {
        InstallSettings settings = parseInstallOptions(argc, argv);
        bool ok = installService(settings.configPath, settings.startType, settings.account,
                                 settings.password);
        return ok ? 0 : 1;
    } catch (const std::exception &e) {
        fmt::print("Couldn't install service: {}", e.what());
        return 1;
    } catch (...) {
        fmt::print("Couldn't install service: unexpected error");
        return 2;
    }
}

// The service object of serve and run, held in the process-wide reference.
std::shared_ptr<CVelcaroService> makeService(int argc, char **argv, bool console) {
    // Before any thread exists: the signals are taken by the waiting thread alone.
    blockServiceSignals();
    auto service = std::make_shared<CVelcaroService>();
    setServiceReference(service);
    service->argc = argc;
    service->argv = argv;
    // The client runs on its defaults; only tests move the roots of the
    // serial-port scan to a fixture tree.
    service->prepareClient = [](ZNTClient &client) {
        if (const char *sysfs = std::getenv("VELCARO_SYSFS_ROOT")) client.sysfsRoot = sysfs;
        if (const char *dev = std::getenv("VELCARO_DEV_ROOT")) client.devRoot = dev;
    };
    setupServiceLogging(console);
    return service;
}

int serveCommand(int argc, char **argv) {
    auto service = makeService(argc, argv, false);
    CServiceBase::instance = service.get();
    // `service` keeps the object alive while the dispatcher and the service's
    // main run, also after a console signal has released the reference.
    std::uint32_t error =
        startServiceCtrlDispatcher(service->name, CServiceBase::serviceMain, onConsoleSignal);
    CServiceBase::instance = nullptr;
    takeServiceReference();
    if (error != 0) {
        fmt::print("Service failed to run with error code: 0x{:08x}\n", error);
        std::fflush(stdout);
        // An exit status has 8 bits: 1063 would end as 39. The code is printed.
        return 1;
    }
    return 0;
}

int consoleCommand(int argc, char **argv) {
    auto service = makeService(argc, argv, true);
    int exitCode = 0;
    {
        ConsoleSignalThread signals(onConsoleSignal);
        try {
            service->onStart(0, nullptr);
        } catch (const std::exception &e) {
            fmt::print("Velcaro Service failed to run: {}\n", e.what());
            exitCode = 1;
        } catch (...) {
            fmt::print("Velcaro Service failed to run: unexpected error\n");
            exitCode = 2;
        }
        std::fflush(stdout);
    }
    takeServiceReference();
    return exitCode;
}

} // namespace

} // namespace svc

int wmain(int argc, char **argv) {
    using namespace svc;
    if (argc < 2) {
        printUsage();
        return 0;
    }
    const std::string command = argv[1];
    if (equalsNoCase(command, "install")) return installCommand(argc, argv);
    if (equalsNoCase(command, "uninstall")) return uninstallService() ? 0 : 1;
    if (equalsNoCase(command, "serve")) return serveCommand(argc, argv);
    if (equalsNoCase(command, "run")) return consoleCommand(argc, argv);
    fmt::print("Unknown parameter: {}\n", command);
    return 0;
}
