// VelcaroSvr as a real child process: usage, install and uninstall into a
// temporary root, serve under a stand-in service manager (NOTIFY_SOCKET on a
// datagram socket of the test) and run in console mode, stopped by signals.
#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/inotify.h>
#include <termios.h>

using namespace svc::test;
using namespace std::chrono_literals;

namespace {

using Texts = std::vector<std::string>;

// Exit code of a wait status, or -1000 - signal when a signal ended it.
int exitCode(std::optional<int> status) {
    // A missing status maps to -2000, which is apart from exit codes 0..255 and from signal codes
    // -1000 - n; for example SIGTERM (15) gives -1015.
    if (!status) return -2000;
    if (WIFEXITED(*status)) return WEXITSTATUS(*status);
    if (WIFSIGNALED(*status)) return -1000 - WTERMSIG(*status);
    // Reached only for a status that is neither an exit nor a signal end, and -3000 keeps it apart
    // from both other ranges.
    return -3000;
}

// Each test gets a fresh temporary folder that holds the service root, the working folder, fake
// system tools on PATH and empty sysfs and dev trees, so the child reads and writes only under
// that folder.
class ServiceProgramTest : public ::testing::Test {
protected:
    TempDir dir;
    // Members are initialised in declaration order, so dir must stay above root, work and tools,
    // which all take their paths from it.
    fs::path root = dir.path() / "root";
    fs::path work = dir.path() / "work";
    FakeSystemTools tools{dir.path() / "tools"};
    std::string program = serviceProgramPath();

    // A missing binary stops the test here, before any child is started.
    void SetUp() override {
        ASSERT_TRUE(fs::exists(program)) << program;
        fs::create_directories(root);
        fs::create_directories(work);
        // The empty tty class folder gives the agent no ports to find, and ScanWatch watches this
        // folder for the agent's opens.
        fs::create_directories(dir.path() / "sys/class/tty");
        fs::create_directories(dir.path() / "dev");
    }

    // The program path comes first, then the given words, then the environment that points the
    // child at the fixture's folders.
    ChildProcess::Options options(std::vector<std::string> args) {
        ChildProcess::Options o;
        o.args = {program};
        o.args.insert(o.args.end(), args.begin(), args.end());
        o.env["VELCARO_SERVICE_ROOT"] = root.string();
        o.env["PATH"] = tools.path();
        // The agent scans an empty port list and touches no real device.
        o.env["VELCARO_SYSFS_ROOT"] = (dir.path() / "sys").string();
        o.env["VELCARO_DEV_ROOT"] = (dir.path() / "dev").string();
        // NOTIFY_SOCKET is removed so a runner that is itself under systemd does not pass it on;
        // ServeTest sets it on purpose.
        o.unsetEnv = {"NOTIFY_SOCKET"};
        // Relative paths such as logs/VelcaroSvr.log resolve under work.
        o.workingDirectory = work.string();
        return o;
    }

    // Runs the program to its end; returns its exit code and output.
    std::pair<int, std::string> runToEnd(std::vector<std::string> args) {
        // The output is read only after wait, once the child has ended, so it holds everything the
        // child wrote.
        ChildProcess child(options(std::move(args)));
        int code = exitCode(child.wait());
        return {code, child.output()};
    }

    // Install writes the unit here under the temporary root, and the existence checks use it to
    // tell whether a unit is left.
    fs::path unitFile() const { return root / "usr/local/lib/systemd/system/Velcaro-Service.service"; }
};

TEST_F(ServiceProgramTest, UsageAndUnknownWords) {
    // With no words the program prints its usage and exits 0.
    auto [code, output] = runToEnd({});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(output,
              "\nVelcaro Windows Service\n\n"
              "Parameters:\n\n"
              " install [-start-type <2..4> -account <account-name> -password <account-password> -config "
              "<configuration-file-path>]\n  - to install the service.\n"
              "    service start types are:\n"
              "     2 - service started automatically by the service control manager during system startup.\n"
              "     3 - service started manually or by calling StartService function from another process.\n"
              "     4 - service installed in the \"disabled\" state, and cannot be started until enabled.\n"
              " run [-config <configuration-file-path>]\n  - to start as a regular process (not a service)\n"
              " uninstall\n  - to remove the service.\n");
    // An unknown word is named in the output, yet the exit code is still 0.
    EXPECT_EQ(runToEnd({"status"}), std::make_pair(0, std::string("Unknown parameter: status\n")));
}

TEST_F(ServiceProgramTest, InstallAndUninstallWithExitCodes) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string output;
    };
    // The unit's ExecStart names the resolved program path, so the expectation resolves links too.
    const std::string canonical = fs::canonical(program).string();
    // The cases run in order on one root: uninstall fails while nothing is installed, the
    // mixed-case install succeeds, a second install fails because the unit exists, and once the
    // unit is removed uninstall fails again; words and options match in any case.
    const Case cases[] = {
        {{"install", "-start-type", "5"}, 1,
         "Couldn't install service: service start type must be a number between 2 and 4"},
        {{"install", "-foo", "1"}, 1, "Couldn't install service: unknown parameter: -foo"},
        {{"uninstall"}, 1, "OpenService failed w/err 0x00000002\n"},
        {{"INSTALL", "-Start-Type", "3", "-config", "/etc/velcaro/a b.cfg", "-password", "pw-never-shown"}, 0,
         "Velcaro-Service is installed.\n"},
        {{"install"}, 1, "CreateService failed with error code: 0x00000011\n"},
        {{"Uninstall"}, 0, "Velcaro-Service is removed.\n"},
        {{"uninstall"}, 1, "OpenService failed w/err 0x00000002\n"},
    };
    for (const Case &c : cases) {
        // The trace names the first word and, where there is one, the second.
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        EXPECT_EQ(runToEnd(c.args), std::make_pair(c.code, c.output));
        if (c.args[0] == "INSTALL") {
            // The -config path keeps its space inside quotes, and the password is written nowhere
            // in the unit.
            std::string unit = readFile(unitFile());
            EXPECT_NE(unit.find("ExecStart=\"" + canonical + "\" serve -config \"/etc/velcaro/a b.cfg\"\n"),
                      std::string::npos)
                << unit;
            EXPECT_EQ(unit.find("pw-never-shown"), std::string::npos);
        }
    }
    // The last successful uninstall leaves no unit behind.
    EXPECT_FALSE(fs::exists(unitFile()));
}

TEST_F(ServiceProgramTest, UninstallStopsTheRunningServiceUnderSystemd) {
    // A run/systemd/system folder under the root makes uninstall treat systemd as running, so it
    // asks systemctl about the service.
    fs::create_directories(root / "run/systemd/system");
    ASSERT_EQ(runToEnd({"install"}).first, 0);
    // The fake systemctl gives these answers to is-active in turn: active leads to a no-block
    // stop, and the polling goes on until inactive, which makes three is-active calls in all.
    tools.setStates({"active", "deactivating", "inactive"});
    auto [code, output] = runToEnd({"uninstall"});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(output, "Stopping Velcaro-Service..\nVelcaro-Service is stopped.\nVelcaro-Service is removed.\n");
    // The first two calls come from the install; the uninstall ends with the same reload and
    // catalog update.
    EXPECT_EQ(tools.calls(), (Texts{"systemctl daemon-reload", "journalctl --update-catalog",
                                    "systemctl is-active Velcaro-Service.service",
                                    "systemctl stop --no-block Velcaro-Service.service",
                                    "systemctl is-active Velcaro-Service.service",
                                    "systemctl is-active Velcaro-Service.service", "systemctl daemon-reload",
                                    "journalctl --update-catalog"}));
}

// An account or program path that systemd would refuse is refused with the
// reason; nothing is installed.
TEST_F(ServiceProgramTest, InstallRefusesWhatSystemdRefuses) {
    const std::string accountError =
        "Couldn't install service: the account is not a user name or user id that systemd accepts";
    // Each account is refused with the same text and exit 1, including one with a newline that
    // would add a line of its own to the unit.
    for (const char *account : {"4294967295", "99999999999", "65535", "me\nExecStartPre=/bin/evil"}) {
        SCOPED_TRACE(account);
        EXPECT_EQ(runToEnd({"install", "-account", account}), std::make_pair(1, accountError));
    }
    // The same program under a path with a double quote in it.
    fs::path odd = dir.path() / "odd\"dir" / "VelcaroSvr";
    fs::create_directories(odd.parent_path());
    std::error_code linkError;
    // A hard link puts the same binary under the new path; where linking fails, a copy is made
    // instead.
    fs::create_hard_link(program, odd, linkError);
    if (linkError) fs::copy_file(program, odd);
    // program is a fixture member, so options() uses the quoted path from here on.
    program = odd.string();
    EXPECT_EQ(runToEnd({"install"}),
              std::make_pair(1, std::string("Couldn't install service: the program path holds a quote, a backslash "
                                            "or a control character, which systemd does not accept")));
    // No usr or etc folder under the root shows that the refusal came before any file was written.
    EXPECT_FALSE(fs::exists(root / "usr"));
    EXPECT_FALSE(fs::exists(root / "etc"));
}

// The service goes even when its catalog cannot: both texts on one line, exit 1.
TEST_F(ServiceProgramTest, UninstallWithACatalogThatStays) {
    ASSERT_EQ(runToEnd({"install"}).first, 0);
    fs::path catalog = root / "usr/local/lib/systemd/catalog/Velcaro-Service.catalog";
    // Replacing the catalog file with a folder that is not empty makes its removal fail, while the
    // unit can still be removed.
    fs::remove(catalog);
    fs::create_directories(catalog / "x");
    // The catalog error carries no newline, so the removal message follows on the same line, and
    // the exit is 1 although the unit is gone.
    EXPECT_EQ(runToEnd({"uninstall"}),
              std::make_pair(1, std::string("Service cannot be unregistered with Windows Event Log. Error deleting "
                                            "key: 21Velcaro-Service is removed.\n")));
    EXPECT_FALSE(fs::exists(unitFile()));
}

// The exit status carries 8 bits: 1063 would end as 39, so the code is
// printed and the status is 1.
TEST_F(ServiceProgramTest, ServeOutsideAServiceManagerFails) {
    // options() unsets NOTIFY_SOCKET, so serve runs with no manager to report to.
    auto [code, output] = runToEnd({"serve"});
    EXPECT_EQ(output, "Service failed to run with error code: 0x00000427\n");
    EXPECT_EQ(code, 1);
}

// Sees the agent's serial-port scans: each opens the fixture's tty folder.
class ScanWatch {
public:
    // The descriptor is non-blocking so that waitForScan can drain the queued events without
    // hanging, and the watch reports each open of the folder.
    explicit ScanWatch(const fs::path &ttyFolder) {
        fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ::inotify_add_watch(fd_, ttyFolder.c_str(), IN_OPEN);
    }
    ~ScanWatch() { ::close(fd_); }
    ScanWatch(const ScanWatch &) = delete;
    ScanWatch &operator=(const ScanWatch &) = delete;
    // Returns true once an open has come within wait, then drains every queued event so the next
    // call waits for a new scan; only opens made after construction count.
    bool waitForScan(std::chrono::milliseconds wait = 10s) {
        pollfd p{fd_, POLLIN, 0};
        // Both a timeout (0) and a failure (-1) return false.
        if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return false;
        char buffer[4096];
        // Once the queue is empty the non-blocking read fails, which ends the loop.
        while (::read(fd_, buffer, sizeof buffer) > 0) {
        }
        return true;
    }

private:
    int fd_ = -1;
};

class ServeTest : public ServiceProgramTest {
protected:
    // A datagram socket that receives the state messages the child sends to NOTIFY_SOCKET.
    std::unique_ptr<NotifyReceiver> manager;

    void SetUp() override {
        ServiceProgramTest::SetUp();
        // The socket is made in SetUp because it needs dir, so each test gets a fresh one.
        manager = std::make_unique<NotifyReceiver>(dir.path() / "notify");
    }
    std::unique_ptr<ChildProcess> serve(std::vector<std::string> args = {}) {
        args.insert(args.begin(), "serve");
        ChildProcess::Options o = options(args);
        // unsetEnv is cleared so that NOTIFY_SOCKET, which options() marked for removal, reaches
        // the child.
        o.unsetEnv.clear();
        o.env["NOTIFY_SOCKET"] = manager->path().string();
        return std::make_unique<ChildProcess>(o);
    }
};

TEST_F(ServeTest, ReportsReadyAndStopsOnEachStopSignal) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        // Each round removes the previous log, so the thread-end line found later comes from this
        // run.
        fs::remove_all(work / "logs");
        ScanWatch scans(dir.path() / "sys/class/tty");
        auto child = serve();
        EXPECT_EQ(manager->until("READY=1"), (Texts{"STATUS=Starting (check point 1)", "READY=1\nSTATUS=Running"}));
        // Waiting for a scan makes sure the worker is running before any signal arrives.
        ASSERT_TRUE(scans.waitForScan());
        // The agent service accepts no pause or continue: nothing happens.
        child->signal(SIGUSR1);
        child->signal(SIGUSR2);
        // No message within 300 ms shows that SIGUSR1 and SIGUSR2 changed no state.
        EXPECT_FALSE(manager->next(300ms));
        // A second stop signal during the stop starts no second stop.
        child->signal(signal);
        child->signal(signal);
        int code = exitCode(child->wait());
        EXPECT_EQ(code, 0);
        // Exactly two stopping messages show that the repeated stop signal added none.
        EXPECT_EQ(manager->drain(), (Texts{"STOPPING=1\nSTATUS=Stopping (check point 2)", "STOPPING=1\nSTATUS=Stopped"}));
        // Service mode logs to the file alone.
        EXPECT_EQ(child->output(), "");
        EXPECT_NE(readFile(work / "logs/VelcaroSvr.log").find("] thread end!\n"), std::string::npos);
    }
}

TEST_F(ServeTest, AStartErrorEndsStopped) {
    // -config with no path fails the start: the manager hears Starting and then Stopped, never
    // READY, and the child still exits 0.
    auto child = serve({"-config"});
    EXPECT_EQ(exitCode(child->wait()), 0);
    EXPECT_EQ(manager->drain(), (Texts{"STATUS=Starting (check point 1)", "STOPPING=1\nSTATUS=Stopped"}));
}

TEST_F(ServiceProgramTest, RunStopsOnSigintAndSigterm) {
    struct Case {
        int signal;
        bool whileScanning; // else as the worker is about to begin
    };
    // The early cases signal right after the banner, before any scan has been seen.
    for (const Case c : {Case{SIGINT, true}, Case{SIGTERM, true}, Case{SIGINT, false}, Case{SIGTERM, false}}) {
        SCOPED_TRACE(std::to_string(c.signal) + (c.whileScanning ? " scanning" : " early"));
        fs::remove_all(work / "logs");
        ScanWatch scans(dir.path() / "sys/class/tty");
        ChildProcess child(options({"run"}));
        ASSERT_TRUE(child.waitForOutput("Velcaro Service is running as a regular process.\n")) << child.output();
        if (c.whileScanning) {
            ASSERT_TRUE(scans.waitForScan());
        }
        child.signal(c.signal);
        auto signalled = std::chrono::steady_clock::now();
        // wait(10s) bounds the wait, so a child that does not stop fails here instead of hanging
        // the test.
        EXPECT_EQ(exitCode(child.wait(10s)), 0) << child.output();
        // One scan pause of the agent and the stop's retry interval, with room to spare.
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s);
        // The early cases check only the exit and the timing, since the agent may not have logged
        // yet.
        if (!c.whileScanning) continue;
        // The agent's log lines go to the console and to the file in the working folder.
        std::string log = readFile(work / "logs/VelcaroSvr.log");
        EXPECT_NE(log.find("] [info] [ZNTClient::readUARTAgentThread][ZNTClient.cpp:"), std::string::npos) << log;
        // File lines end in \n while console lines end in \r\n, so each line is checked in its own
        // form.
        EXPECT_NE(log.find("RAZ-UART [] thread end!\n"), std::string::npos) << log;
        EXPECT_NE(child.output().find("RAZ-UART [] thread end!\r\n"), std::string::npos) << child.output();
    }
}

TEST_F(ServiceProgramTest, RunWithoutConfigPathEndsInOrder) {
    auto [code, output] = runToEnd({"run", "-config"});
    EXPECT_EQ(code, 1);
    EXPECT_EQ(output, "Velcaro Service failed to run: no configuration file name\n");
}

TEST_F(ServiceProgramTest, RunGoesOnWithoutItsLogFile) {
    // A file where the log folder belongs: the log file cannot be opened.
    writeFile(work / "logs", "");
    ScanWatch scans(dir.path() / "sys/class/tty");
    ChildProcess child(options({"run"}));
    // A scan after the failed log open shows the program went on running.
    ASSERT_TRUE(scans.waitForScan());
    child.signal(SIGINT);
    EXPECT_EQ(exitCode(child.wait(10s)), 0);
    EXPECT_NE(child.output().find("Cannot open the log file logs/VelcaroSvr.log"), std::string::npos) << child.output();
    EXPECT_NE(child.output().find("RAZ-UART [] thread end!\r\n"), std::string::npos) << child.output();
}

TEST_F(ServiceProgramTest, RunColoursTheConsoleOnATerminal) {
    int master = -1;
    int slave = -1;
    // A pseudo-terminal makes the child's stdout a terminal, the case in which the console is
    // coloured.
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ScanWatch scans(dir.path() / "sys/class/tty");
    ChildProcess::Options o = options({"run"});
    o.stdoutFd = slave;
    ChildProcess child(o);
    ::close(slave);
    std::string screen;
    // Polls the master 50 ms at a time and appends whatever arrives until the text appears or the
    // deadline passes; screen keeps everything read, across both calls.
    auto readScreen = [&](const std::string &until, std::chrono::milliseconds wait) {
        auto deadline = std::chrono::steady_clock::now() + wait;
        while (screen.find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 50) == 1) {
                char buffer[1024];
                ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n > 0) screen.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return screen.find(until) != std::string::npos;
    };
    ASSERT_TRUE(readScreen("running as a regular process", 10s)) << screen;
    ASSERT_TRUE(scans.waitForScan());
    child.signal(SIGINT);
    // The master is read until the end message before the wait, so the end message is caught on
    // the screen.
    EXPECT_TRUE(readScreen("thread end!", 10s)) << screen;
    EXPECT_EQ(exitCode(child.wait(10s)), 0);
    ::close(master);
    // The level in colour: green "info".
    EXPECT_NE(screen.find("[\x1b[32minfo\x1b[m]"), std::string::npos) << screen;
}

} // namespace
