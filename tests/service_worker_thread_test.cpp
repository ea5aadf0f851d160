// The agent service's start, worker and stop over a stand-in client: the
// entries in order, the worker thread, the stop that is never lost, console
// mode, the console signal and the service's logging.
#include "ServiceIdentity.h"
#include "ServiceTestSupport.h"
#include "VelcaroServiceCore.h"
#include "ZNTLog.h"

#include <gtest/gtest.h>

#include <future>
#include <system_error>

using namespace svc;
using namespace svc::test;
using namespace std::chrono_literals;

namespace {

// Gates that let a test hold the client at the points where a stop can race.
struct ClientScript {
    // Guards every field below and is the lock `changed` waits on. Tests set the hold flags
    // directly, but only before `onStart` has started any worker.
    std::mutex mutex;
    // Notified on each count or flag change. Waiters re-check their predicate under `mutex`.
    std::condition_variable changed;
    // While true, `FakeClient`'s constructor blocks after counting itself, so the service is left
    // without a client.
    bool holdConstructor = false;
    bool holdBody = false; // before the body clears stopRequested
    // Counts `FakeClient` constructions. A test that fails before the agent is built expects it to
    // stay 0.
    int constructed = 0;
    // Counts entries into `readUARTAgentThread`. Unlike `bodyEntered`, it tells one entry from
    // several.
    int bodies = 0;
    bool bodyEntered = false;

    // `script` is one global shared by every test, so `SetUp` calls this to keep an earlier test's
    // holds and counts from leaking into the next.
    void reset() {
        std::lock_guard<std::mutex> lock(mutex);
        holdConstructor = holdBody = bodyEntered = false;
        constructed = bodies = 0;
    }
    // Drops both holds and wakes any client blocked in its constructor or body. `TearDown` and
    // `endsWithin` call it so that a held client cannot keep a thread waiting for ever.
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        holdConstructor = holdBody = false;
        changed.notify_all();
    }
    // Returns the predicate's last value, so false means the wait ran out. Callers wrap it in
    // `ASSERT_TRUE`.
    template <class Pred> bool waitUntil(Pred pred, std::chrono::milliseconds wait = 5000ms) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, wait, pred);
    }
};
// Global because the service builds `FakeClient` itself with no arguments, so no per-test object
// can be handed to it.
ClientScript script;

// Behaves as the agent core's client does towards its host: the body clears
// stopRequested first and returns once it has seen it set.
struct FakeClient {
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> running{false};

    // Counts and notifies before it waits. With `holdConstructor` set, a test sees `constructed ==
    // 1` while the service still has no client to stop.
    FakeClient() {
        std::unique_lock<std::mutex> lock(script.mutex);
        ++script.constructed;
        script.changed.notify_all();
        script.changed.wait(lock, [] { return !script.holdConstructor; });
    }

    // The hold comes before `stopRequested` is cleared. A stop set during the hold is therefore
    // wiped out, and the loop ends only on a request made after the clear. The body polls every 1
    // ms and drops `running` on the way out.
    void readUARTAgentThread() {
        {
            std::unique_lock<std::mutex> lock(script.mutex);
            ++script.bodies;
            script.bodyEntered = true;
            script.changed.notify_all();
            script.changed.wait(lock, [] { return !script.holdBody; });
        }
        // Any earlier stop request is lost here.
        stopRequested = false;
        running = true;
        ZNT_INFO("agent body runs");
        while (!stopRequested) std::this_thread::sleep_for(1ms);
        running = false;
    }
};

using TestService = CVelcaroServiceT<FakeClient>;
using Texts = std::vector<std::string>;


// Each test gets a fresh service and event recorder. `script` is shared and reset in `SetUp`.
class VelcaroServiceTest : public ::testing::Test {
protected:
    EventRecorder events;
    // A `shared_ptr` because the console-signal test hands it to `setServiceReference` and watches
    // its lifetime through a `weak_ptr`.
    std::shared_ptr<TestService> service = std::make_shared<TestService>();
    // The service keeps `argv` pointing into this object, so `args` must outlive every `onStart`
    // that reads it.
    Args args{{"VelcaroSvr", "serve"}};

    void SetUp() override {
        script.reset();
        // A short retry interval keeps fast the tests whose stop depends on the request being made
        // again.
        service->stopRetryInterval = 5ms;
        useArgs({"VelcaroSvr", "serve"});
    }
    // A failed assertion may leave a client held. Releasing it lets the worker thread end instead
    // of hanging the run.
    void TearDown() override { script.release(); }

    // Rebuilds `args`, then points the current service's `argc`/`argv` at it. After `service` is
    // replaced it must be called again, as the command-line test does.
    void useArgs(std::vector<std::string> words) {
        args = Args(std::move(words));
        service->argc = static_cast<int>(args.words.size());
        service->argv = args.argv.data();
    }

    // Runs `body` on a thread and fails the test if it does not end in time.
    static bool endsWithin(std::function<void()> body, std::chrono::milliseconds wait = 5000ms) {
        // If time runs out, the holds are released and the body is still waited for, because a
        // `std::async` future blocks in its destructor anyway. Returning false then marks the
        // hang.
        auto done = std::async(std::launch::async, std::move(body));
        if (done.wait_for(wait) != std::future_status::ready) {
            script.release();
            done.wait();
            return false;
        }
        // `get` rethrows any exception from `body` into the test.
        done.get();
        return true;
    }
};

// The texts the service writes to the event log, in the order a normal start and stop produce
// them.
const std::string kStarting = "Velcaro Service is starting...";
const std::string kConfig = "Velcaro Service\n The service is pretending to read configuration from config.cfg";
const std::string kWillRun = "Velcaro Service will run as a service.";
const std::string kStarted = "Velcaro Service has started.";
const std::string kStopping = "Velcaro Service is stopping";
const std::string kStopped = "Velcaro Service has stopped.";

// `onStart` returns while the worker keeps running. The six entries show the whole start and stop.
TEST_F(VelcaroServiceTest, ServeRunsTheWorkerOnItsOwnThreadUntilStop) {
    service->onStart(0, nullptr);
    ASSERT_TRUE(events.waitFor(kStarted));
    ASSERT_TRUE(script.waitUntil([] { return script.bodyEntered; }));
    ASSERT_TRUE(endsWithin([&] { service->onStop(); }));
    EXPECT_EQ(events.texts(), (Texts{kStarting, kConfig, kWillRun, kStarted, kStopping, kStopped}));
    EXPECT_TRUE(service->stoppedEvent->isSet());
    // One stop request leaves `stopping` at 1.
    EXPECT_EQ(service->stopping.load(), 1);
    ASSERT_TRUE(service->currentClient());
    // `running` is false, so the body's loop had ended before `onStop` returned.
    EXPECT_FALSE(service->currentClient()->running);

    // Ids and types of the entries.
    auto entries = events.entries();
    for (const EventEntry &entry : entries) {
        EXPECT_EQ(entry.source, "Velcaro-Service");
        EXPECT_EQ(entry.category, 1);
        EXPECT_EQ(entry.type, EVENTLOG_INFORMATION_TYPE);
    }
    // The fourth entry (`kStarted`) carries the startup id and both stop entries carry the
    // shutdown id. The two config entries are checked only for source, category and type.
    EXPECT_EQ(entries[0].eventId, kMsgServiceStartup);
    EXPECT_EQ(entries[3].eventId, kMsgServiceStartup);
    EXPECT_EQ(entries[4].eventId, kMsgServiceShutdown);
    EXPECT_EQ(entries[5].eventId, kMsgServiceShutdown);
}

TEST_F(VelcaroServiceTest, StopBeforeTheClientExistsSkipsTheAgent) {
    // Set before `onStart`, so the first construction blocks.
    script.holdConstructor = true;
    service->onStart(0, nullptr);
    ASSERT_TRUE(script.waitUntil([] { return script.constructed == 1; }));
    auto stop = std::async(std::launch::async, [&] { service->onStop(); });
    // onStop finds no client; the worker sees `stopping` once its client is made.
    while (service->stopping.load() == 0) std::this_thread::sleep_for(1ms);
    script.release();
    ASSERT_EQ(stop.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(script.bodies, 0);
    EXPECT_EQ(events.texts().back(), kStopped);
}

TEST_F(VelcaroServiceTest, StopBeforeTheBodyClearsItsFlagIsRepeated) {
    // The body is held before it clears stopRequested; the first request is
    // then wiped out by the body, and only the repetition ends it.
    script.holdBody = true;
    service->onStart(0, nullptr);
    ASSERT_TRUE(script.waitUntil([] { return script.bodyEntered; }));
    auto stop = std::async(std::launch::async, [&] { service->onStop(); });
    auto client = service->currentClient();
    ASSERT_TRUE(client);
    while (!client->stopRequested) std::this_thread::sleep_for(1ms);
    script.release();
    bool ended = stop.wait_for(5s) == std::future_status::ready;
    // A lost request would leave the body running: end it so that the test ends.
    if (!ended) client->stopRequested = true;
    ASSERT_TRUE(ended);
    EXPECT_EQ(events.texts().back(), kStopped);
}

TEST_F(VelcaroServiceTest, ShutdownStopsLikeStop) {
    service->onStart(0, nullptr);
    ASSERT_TRUE(script.waitUntil([] { return script.bodyEntered; }));
    ASSERT_TRUE(endsWithin([&] { service->onShutdown(); }));
    Texts texts = events.texts();
    // Only the last two entries are compared.
    EXPECT_EQ(Texts(texts.end() - 2, texts.end()), (Texts{kStopping, kStopped}));
}

TEST_F(VelcaroServiceTest, AWorkerThatCannotBeMadeIsAStartFailure) {
    // Returns an errno without running the callback. `onStart` must surface it as a `system_error`
    // with the same code.
    service->createThread = [](std::function<void()>) { return EAGAIN; };
    try {
        service->onStart(0, nullptr);
        FAIL() << "onStart returned";
    } catch (const std::system_error &e) {
        EXPECT_EQ(e.code().value(), EAGAIN);
    }
    EXPECT_EQ(events.texts(),
              (Texts{kStarting, kConfig, kWillRun, "Velcaro Service couldn't create worker thread."}));
    // The thread failure is the only entry written with the error type.
    EXPECT_EQ(events.entries().back().type, EVENTLOG_ERROR_TYPE);
    // A later stop does not wait for the worker that does not exist.
    EXPECT_TRUE(endsWithin([&] { service->onStop(); }, 1000ms));
}

// `instance` is set only around `serviceMain` so that no other test sees it. `NOTIFY_SOCKET`
// points the service's reports at `manager`, whose second report must be the stopped status with
// `ERRNO=11`. That is `EAGAIN` on Linux, and the event text shows the same 11 as `0x0000000b`.
TEST_F(VelcaroServiceTest, UnderTheServiceManagerAMissingWorkerEndsTheStartStopped) {
    TempDir dir;
    NotifyReceiver manager(dir.path() / "notify");
    ScopedEnv notifySocket("NOTIFY_SOCKET", manager.path().string());
    service->createThread = [](std::function<void()>) { return EAGAIN; };
    CServiceBase::instance = service.get();
    CServiceBase::serviceMain(0, nullptr);
    CServiceBase::instance = nullptr;
    Texts reports = manager.drain();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1], "STOPPING=1\nSTATUS=Stopped\nERRNO=11");
    EXPECT_EQ(events.texts().back(), "Service Start failed with error code 0x0000000b");
}

// Argument errors throw before any client is built (`constructed` stays 0). A stop afterwards
// still returns within a second.
TEST_F(VelcaroServiceTest, CommandLineErrorsComeBeforeAnyWorker) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
        Texts entries;
    };
    // A missing run mode adds its own entry. A `-config` with no file name, matched regardless of
    // case as `-CONFIG` shows, throws after `kStarting` alone.
    const Case cases[] = {
        {{"VelcaroSvr"}, "no run mode specified", {kStarting, "Velcaro Service:\nNo run mode specified."}},
        {{"VelcaroSvr", "run", "-config"}, "no configuration file name", {kStarting}},
        {{"VelcaroSvr", "serve", "-CONFIG"}, "no configuration file name", {kStarting}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        events.clear();
        // Each case needs a fresh service, and `useArgs` must follow so that `argv` points into
        // the new `args`.
        service = std::make_shared<TestService>();
        useArgs(c.args);
        try {
            service->onStart(0, nullptr);
            ADD_FAILURE() << "onStart returned";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        EXPECT_EQ(events.texts(), c.entries);
        EXPECT_EQ(script.constructed, 0);
        EXPECT_TRUE(endsWithin([&] { service->onStop(); }, 1000ms));
    }
}

// In console mode `onStart` runs the worker on the calling thread and returns only after a stop,
// so `stopService` comes from another thread once the body is running. The entries lack
// `kWillRun`, and the file name after `-config` replaces `config.cfg` in the config text.
TEST_F(VelcaroServiceTest, ConsoleModeRunsTheWorkerInlineWithTheConfigPath) {
    useArgs({"VelcaroSvr", "RUN", "-config", "D:\\a.cfg"});
    auto stopper = std::async(std::launch::async, [&] {
        script.waitUntil([] { return script.bodyEntered; });
        service->stopService();
    });
    ASSERT_TRUE(endsWithin([&] { service->onStart(0, nullptr); }));
    stopper.get();
    EXPECT_EQ(events.texts(), (Texts{kStarting,
                                     "Velcaro Service\n The service is pretending to read configuration from D:\\a.cfg",
                                     kStarted, kStopping, kStopped}));
    EXPECT_EQ(service->currentStatus().currentState, SERVICE_STOPPED);
}

// The service is owned by the global reference and the worker lambda's copy once `service.reset()`
// drops the test's own. After the signal, `takeServiceReference` is empty and the weak pointer has
// expired, so the signal gave up the global reference. The later `SIGTERM` adds no entry: five is
// the console-mode count of starting, config, started, stopping and stopped.
TEST_F(VelcaroServiceTest, ConsoleSignalStopsOnceAndReleasesTheReference) {
    useArgs({"VelcaroSvr", "run"});
    std::weak_ptr<TestService> watch = service;
    setServiceReference(service);
    auto worker = std::async(std::launch::async, [s = service] { s->onStart(0, nullptr); });
    service.reset();
    ASSERT_TRUE(script.waitUntil([] { return script.bodyEntered; }));
    ASSERT_TRUE(endsWithin([] { onConsoleSignal(SIGINT); }));
    ASSERT_EQ(worker.wait_for(5s), std::future_status::ready);
    worker.get();
    EXPECT_FALSE(takeServiceReference());
    EXPECT_TRUE(watch.expired());
    // A second signal finds no service and does nothing.
    onConsoleSignal(SIGTERM);
    EXPECT_EQ(events.texts().size(), 5u);
}

// The log file path is relative, hence the switch to the temporary directory. `false` gives a file
// sink alone and `true` adds a second sink. The default logger and directory are restored before
// the file is read.
TEST(VelcaroServiceLogging, ConsoleAndFileSinks) {
    TempDir dir;
    fs::path old = fs::current_path();
    fs::current_path(dir.path());
    auto previous = spdlog::default_logger();
    setupServiceLogging(false);
    ZNT_INFO("file only {}", 1);
    EXPECT_EQ(spdlog::default_logger()->name(), "multi_sink");
    EXPECT_EQ(spdlog::default_logger()->sinks().size(), 1u);
    setupServiceLogging(true);
    EXPECT_EQ(spdlog::default_logger()->sinks().size(), 2u);
    spdlog::set_default_logger(previous);
    fs::current_path(old);
    std::string log = readFile(dir.path() / "logs/VelcaroSvr.log");
    // "[date time.ms] [info] [function][file:line] text", one line.
    const std::string middle = "] [info] [VelcaroServiceLogging_ConsoleAndFileSinks_Test::TestBody]"
                               "[service_worker_thread_test.cpp:";
    // The offset is traced as `[` at 0, a ten-character date at 1–10, a space at 11, `HH:MM:SS` at
    // 12–19, `.` at 20, three millisecond digits at 21–23 and `]` at 24.
    ASSERT_EQ(log.find(middle), 24u) << log;
    EXPECT_EQ(log[0], '[');
    EXPECT_EQ(log[11], ' ');
    EXPECT_EQ(log[20], '.');
    // The fourteen characters are `]`, space, `file only 1` and the newline.
    EXPECT_EQ(log.substr(log.size() - 14), "] file only 1\n");
    // One newline, at the very end: the single message made exactly one line.
    EXPECT_EQ(log.find('\n'), log.size() - 1);
}

} // namespace
