// The dispatcher turns signals into the service's controls on its own
// thread: SIGUSR1 pause, SIGUSR2 continue, SIGTERM stop, SIGINT the console
// handler; controls the service does not accept are not delivered.
#include "ServiceBase.h"
#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

using namespace svc;
using namespace svc::test;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// The signals must be blocked before this program starts any thread.
class BlockSignals : public ::testing::Environment {
public:
    // Threads created afterwards inherit the blocked set, and gtest runs global environments
    // before any test, so every later thread begins with these signals blocked.
    void SetUp() override { blockServiceSignals(); }
};
// Assigning the result at namespace scope registers the environment during static initialization;
// gtest takes ownership of the object.
const auto *const blockSignals = ::testing::AddGlobalTestEnvironment(new BlockSignals);

class PausableService : public CServiceBase {
public:
    explicit PausableService(std::uint32_t accepted) : CServiceBase("Pausable-Service", accepted, 0xC000000D, 1) {}
    std::atomic<int> pauses{0};
    std::atomic<int> continues{0};
    std::atomic<int> stops{0};
    void onPause() override { ++pauses; }
    void onContinue() override { ++continues; }
    void onStop() override { ++stops; }
};

// Written by the console signal handler and read on the test thread after dispatch returns.
std::atomic<int> consoleSignals{0};
void countConsoleSignal(int) { ++consoleSignals; }

// Forwards to the static serviceMain so that it can be passed as a plain function pointer.
void serviceMainOfInstance(int argc, char **argv) { CServiceBase::serviceMain(argc, argv); }

using Texts = std::vector<std::string>;

// How often the thread has gone to sleep so far: one voluntary context
// switch for each wait it entered.
long sleepsOf(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    const std::string key = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    return -1;
}

std::set<pid_t> threadsOfThisProcess() {
    std::set<pid_t> tids;
    if (DIR *dir = opendir("/proc/self/task")) {
        while (dirent *entry = readdir(dir))
            if (entry->d_name[0] != '.') tids.insert(static_cast<pid_t>(std::stol(entry->d_name)));
        closedir(dir);
    }
    return tids;
}

// A waiting thread that is woken on a timer goes to sleep again each time;
// one that blocks until a signal or a stop sleeps once.
constexpr auto kIdleSpan = 600ms;
// Leaves room for the one wait plus a spare wake-up within kIdleSpan.
constexpr long kMostSleepsWhileIdle = 2;

class DispatcherTest : public ::testing::Test {
protected:
    TempDir dir;
    NotifyReceiver manager{dir.path() / "notify"};
    ScopedEnv notifySocket{"NOTIFY_SOCKET", manager.path().string()};
    // Taken at construction on the test thread, which is the thread dispatch then runs the
    // dispatcher on; the driver uses them to signal and to watch it.
    pthread_t dispatcherThread = pthread_self();
    pid_t dispatcherTid = gettid();

    // Runs the dispatcher on this thread while `script` drives it from another.
    std::uint32_t dispatch(CServiceBase &service, std::function<void()> script) {
        CServiceBase::instance = &service;
        std::thread driver(std::move(script));
        // Returns only once the service has stopped, which is why each script ends the service
        // with SIGTERM before the driver is joined.
        std::uint32_t result = startServiceCtrlDispatcher(service.name, serviceMainOfInstance, countConsoleSignal);
        driver.join();
        CServiceBase::instance = nullptr;
        return result;
    }
    // pthread_kill aims the signal at the dispatcher's thread rather than at the whole process.
    void send(int signal) { pthread_kill(dispatcherThread, signal); }
    // The status texts up to the one that contains `text`, check points left out.
    Texts reportsUntil(const std::string &text) {
        Texts states;
        // Waits up to 5 s. The text from " (" onwards is dropped, and a message without " (" is
        // kept whole.
        for (const std::string &message : manager.until(text, 5s)) states.push_back(message.substr(0, message.find(" (")));
        return states;
    }
};

TEST_F(DispatcherTest, SignalsBecomeControls) {
    PausableService service(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE);
    Texts seen;
    std::uint32_t result = dispatch(service, [&] {
        for (const std::string &s : reportsUntil("Running")) seen.push_back(s);
        send(SIGUSR1);
        for (const std::string &s : reportsUntil("Paused")) seen.push_back(s);
        send(SIGUSR2);
        for (const std::string &s : reportsUntil("Running")) seen.push_back(s);
        // SIGINT reaches the console handler, not the service, so only consoleSignals counts it;
        // SIGTERM then stops the service.
        send(SIGINT);
        send(SIGTERM);
        for (const std::string &s : reportsUntil("Stopped")) seen.push_back(s);
    });
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(seen, (Texts{"STATUS=Starting", "READY=1\nSTATUS=Running", "STATUS=Pausing", "STATUS=Paused",
                           "STATUS=Continuing", "READY=1\nSTATUS=Running", "STOPPING=1\nSTATUS=Stopping",
                           "STOPPING=1\nSTATUS=Stopped"}));
    EXPECT_EQ(service.pauses, 1);
    EXPECT_EQ(service.continues, 1);
    EXPECT_EQ(service.stops, 1);
    EXPECT_EQ(consoleSignals, 1);
}

TEST_F(DispatcherTest, ControlsNotAcceptedAreNotDelivered) {
    PausableService service(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
    std::uint32_t result = dispatch(service, [&] {
        reportsUntil("Running");
        send(SIGUSR1);
        send(SIGUSR2);
        // No report may arrive within 300 ms, since pause and continue are not in the accepted
        // set.
        EXPECT_FALSE(manager.next(300ms));
        send(SIGTERM);
        reportsUntil("Stopped");
    });
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(service.pauses, 0);
    EXPECT_EQ(service.continues, 0);
    EXPECT_EQ(service.stops, 1);
}

TEST_F(DispatcherTest, WaitsForSignalsWithoutWakingUp) {
    PausableService service(SERVICE_ACCEPT_STOP);
    long sleeps = -1;
    Clock::duration stopTook{};
    std::uint32_t result = dispatch(service, [&] {
        reportsUntil("Running");
        std::this_thread::sleep_for(50ms); // the service's main has returned by now
        const long before = sleepsOf(dispatcherTid);
        std::this_thread::sleep_for(kIdleSpan);
        // The difference counts only the sleeps within kIdleSpan; a dispatcher woken on a timer
        // would sleep again at each tick and go past the bound.
        sleeps = sleepsOf(dispatcherTid) - before;
        const auto start = Clock::now();
        send(SIGTERM);
        reportsUntil("Stopped");
        stopTook = Clock::now() - start;
    });
    EXPECT_EQ(result, 0u);
    EXPECT_GE(sleeps, 0);
    EXPECT_LE(sleeps, kMostSleepsWhileIdle);
    EXPECT_EQ(service.stops, 1);
    EXPECT_LT(stopTook, 2s) << "a stop is taken at once, not at the next timer";
}

TEST(ConsoleSignals, ThreadSleepsUntilASignalAndStopsAtOnce) {
    static std::atomic<int> handled{0};
    handled = 0;
    const std::set<pid_t> before = threadsOfThisProcess();
    ConsoleSignalThread signals([](int signal) {
        if (signal == SIGINT) ++handled;
    });
    pid_t waiter = 0;
    // The waiting thread is the one id that appeared after construction; the search polls for up
    // to about one second.
    for (int i = 0; i < 200 && waiter == 0; ++i) {
        for (pid_t tid : threadsOfThisProcess())
            if (!before.count(tid)) waiter = tid;
        if (waiter == 0) std::this_thread::sleep_for(5ms);
    }
    ASSERT_NE(waiter, 0);
    std::this_thread::sleep_for(50ms);
    const long start = sleepsOf(waiter);
    std::this_thread::sleep_for(kIdleSpan);
    EXPECT_LE(sleepsOf(waiter) - start, kMostSleepsWhileIdle);

    ::kill(::getpid(), SIGINT);
    for (int i = 0; i < 400 && handled == 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(handled, 1);

    const auto stopStart = Clock::now();
    // stop has to return at once, so the waiting thread is woken directly rather than on a
    // timeout.
    signals.stop();
    EXPECT_LT(Clock::now() - stopStart, 2s) << "a stop needs no timer to be seen";
}

TEST(DispatcherAlone, FailsOutsideAServiceManager) {
    ::unsetenv("NOTIFY_SOCKET");
    EXPECT_EQ(startServiceCtrlDispatcher("Pausable-Service", serviceMainOfInstance, countConsoleSignal),
              ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
}

} // namespace
