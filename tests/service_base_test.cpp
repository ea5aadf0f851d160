// The service base: status reports with their check points as sd_notify
// messages on a real datagram socket, the control sequences and their
// failures, and the event entries.
#include "ServiceBase.h"
#include "ServiceIdentity.h"
#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <system_error>

using namespace svc;
using namespace svc::test;

namespace {

// The constructor passes the accepted controls, event id 0xC000000D and category 1, which the
// start failure entries are checked against. Each handler records its name and then runs failure
// once if it is set.
class TestService : public CServiceBase {
public:
    explicit TestService(std::uint32_t accepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE |
                                                  SERVICE_ACCEPT_SHUTDOWN)
        : CServiceBase("Test-Service", accepted, 0xC000000D, 1) {}

    std::vector<std::string> calls;
    std::function<void()> failure; // thrown by the next operation that finds it set

    void onStart(int, char **) override { step("start"); }
    void onStop() override { step("stop"); }
    void onPause() override { step("pause"); }
    void onContinue() override { step("continue"); }
    void onShutdown() override { step("shutdown"); }

private:
    void step(const char *name) {
        calls.push_back(name);
        if (failure) {
            // failure is moved out and cleared before the call, so a throwing failure still leaves
            // it unset and the next case starts clean.
            auto f = std::move(failure);
            failure = nullptr;
            f();
        }
    }
};

// A system_error carries the code that the base prints in hex in the event entry, so 6 becomes
// 0x00000006. For a failed start, the code also appears as ERRNO in the last report.
void throwCode(int code) { throw std::system_error(code, std::system_category()); }

// A status message with its check point replaced by "#" when it has one.
struct Report {
    std::string text;
    unsigned checkPoint = 0;
};
// Example: "STATUS=Starting (check point 3)" gives checkPoint 3 and the text "STATUS=Starting
// (#)"; a message without the mark comes back whole with 0.
Report parseReport(const std::string &message) {
    static const std::string mark = " (check point ";
    Report r{message, 0};
    std::size_t at = message.find(mark);
    if (at == std::string::npos) return r;
    std::size_t digits = at + mark.size();
    std::size_t close = message.find(')', digits);
    r.checkPoint = static_cast<unsigned>(std::stoul(message.substr(digits, close - digits)));
    r.text = message.substr(0, at) + " (#)" + message.substr(close + 1);
    return r;
}

// Members are built in declaration order, so the folder exists before the receiver binds its
// socket in it, and NOTIFY_SOCKET names that socket before the service runs; destruction happens
// in reverse.
class ServiceBaseTest : public ::testing::Test {
protected:
    TempDir dir;
    NotifyReceiver manager{dir.path() / "notify"};
    ScopedEnv notifySocket{"NOTIFY_SOCKET", manager.path().string()};
    EventRecorder events;
    TestService service;

    // serviceMain and handleServiceControl are static and work on CServiceBase::instance, so each
    // test points it at its own service and clears it afterwards.
    void SetUp() override { CServiceBase::instance = &service; }
    void TearDown() override { CServiceBase::instance = nullptr; }

    void start() {
        char name[] = "Test-Service";
        char *argv[] = {name, nullptr};
        // serviceMain has run onStart and sent both the Starting and the Running report by the
        // time start() returns, as the first test's drain shows.
        CServiceBase::serviceMain(1, argv);
    }

    // The reports sent so far; pending ones must carry successive check points.
    std::vector<std::string> reports() {
        std::vector<std::string> texts;
        for (const std::string &message : manager.drain()) {
            Report r = parseReport(message);
            // lastPoint_ lives across calls, so check points must keep rising through the whole
            // test, not only within one drain. A message with check point 0 neither breaks nor
            // resets the chain.
            if (r.checkPoint != 0) {
                if (lastPoint_ != 0) {
                    EXPECT_EQ(r.checkPoint, lastPoint_ + 1) << message;
                }
                lastPoint_ = r.checkPoint;
            }
            texts.push_back(r.text);
        }
        return texts;
    }

private:
    unsigned lastPoint_ = 0;
};

// "(#)" stands for whatever check point the pending state carried.
const std::string kStarting = "STATUS=Starting (#)";
const std::string kRunning = "READY=1\nSTATUS=Running";
const std::string kStopping = "STOPPING=1\nSTATUS=Stopping (#)";
const std::string kStopped = "STOPPING=1\nSTATUS=Stopped";

using Texts = std::vector<std::string>;

TEST_F(ServiceBaseTest, StartsAndStopsWithCheckPoints) {
    start();
    EXPECT_EQ(reports(), (Texts{kStarting, kRunning}));
    CServiceBase::handleServiceControl(SERVICE_CONTROL_STOP);
    EXPECT_EQ(reports(), (Texts{kStopping, kStopped}));
    EXPECT_EQ(service.calls, (Texts{"start", "stop"}));
    EXPECT_TRUE(events.entries().empty());
    // A final state leaves check point 0 in the stored status.
    EXPECT_EQ(service.currentStatus().checkPoint, 0u);
}

TEST_F(ServiceBaseTest, StartFailuresEndStopped) {
    struct Case {
        std::function<void()> failure;
        std::string entry;
        std::string stopped;
    };
    // A system_error gives its hex code in the entry and ERRNO in the stopped report. Any other
    // exception, from the standard library or not, gives a fixed text and no ERRNO.
    const Case cases[] = {
        {[] { throwCode(5); }, "Service Start failed with error code 0x00000005", kStopped + "\nERRNO=5"},
        {[] { throw std::runtime_error("no run mode specified"); }, "Service failed to start.", kStopped},
        {[] { throw 42; }, "Service failed to start.", kStopped},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        events.clear();
        service.failure = c.failure;
        // The same service is started again for each case, and each run reports Starting afresh
        // after the previous failed start.
        start();
        EXPECT_EQ(reports(), (Texts{kStarting, c.stopped}));
        ASSERT_EQ(events.entries().size(), 1u);
        const EventEntry entry = events.entries()[0];
        EXPECT_EQ(entry.source, "Test-Service");
        EXPECT_EQ(entry.type, EVENTLOG_ERROR_TYPE);
        EXPECT_EQ(entry.eventId, 0xC000000Du);
        EXPECT_EQ(entry.category, 1);
        EXPECT_EQ(entry.strings, Texts{c.entry});
    }
}

TEST_F(ServiceBaseTest, ControlFailuresGoBackToTheStateBefore) {
    start();
    reports();
    struct Case {
        std::uint32_t control;
        std::function<void()> failure;
        Texts reports;
        std::string entry;
    };
    // The cases run in order on one service, each starting from the state the one before left. Two
    // failed stops leave it running, then come two failed pauses and a pause that succeeds. Two
    // failed continues leave it paused before one resumes it. A throwing shutdown reports nothing,
    // and INTERROGATE and the unknown 77 call no handler and report nothing.
    const Case cases[] = {
        {SERVICE_CONTROL_STOP, [] { throwCode(6); }, {kStopping, kRunning}, "Service Stop failed with error code 0x00000006"},
        {SERVICE_CONTROL_STOP, [] { throw std::runtime_error("x"); }, {kStopping, kRunning}, "Service failed to stop."},
        {SERVICE_CONTROL_PAUSE, [] { throwCode(7); }, {"STATUS=Pausing (#)", kRunning},
         "Service Pause failed with error code 0x00000007"},
        {SERVICE_CONTROL_PAUSE, [] { throw 1; }, {"STATUS=Pausing (#)", kRunning}, "Service failed to pause."},
        {SERVICE_CONTROL_PAUSE, nullptr, {"STATUS=Pausing (#)", "STATUS=Paused (#)"}, ""},
        {SERVICE_CONTROL_CONTINUE, [] { throwCode(8); }, {"STATUS=Continuing (#)", "STATUS=Paused (#)"},
         "Service Continue failed with error code 0x00000008"},
        {SERVICE_CONTROL_CONTINUE, [] { throw 1; }, {"STATUS=Continuing (#)", "STATUS=Paused (#)"},
         "Service failed to resume."},
        {SERVICE_CONTROL_CONTINUE, nullptr, {"STATUS=Continuing (#)", kRunning}, ""},
        {SERVICE_CONTROL_SHUTDOWN, [] { throwCode(9); }, {}, "Service Shutdown failed with error code 0x00000009"},
        {SERVICE_CONTROL_SHUTDOWN, [] { throw 1; }, {}, "Service failed to shut down."},
        {SERVICE_CONTROL_INTERROGATE, nullptr, {}, ""},
        {77, nullptr, {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.control) + " " + c.entry);
        events.clear();
        service.failure = c.failure;
        CServiceBase::handleServiceControl(c.control);
        EXPECT_EQ(reports(), c.reports);
        if (c.entry.empty()) {
            EXPECT_TRUE(events.entries().empty());
        } else {
            EXPECT_EQ(events.texts(), Texts{c.entry});
        }
    }
    // Eleven calls: the start, plus one for each case except INTERROGATE and 77.
    EXPECT_EQ(service.calls, (Texts{"start", "stop", "stop", "pause", "pause", "pause", "continue", "continue",
                                    "continue", "shutdown", "shutdown"}));

    // SHUTDOWN reports STOPPED without STOP_PENDING.
    CServiceBase::handleServiceControl(SERVICE_CONTROL_SHUTDOWN);
    EXPECT_EQ(reports(), Texts{kStopped});
}

TEST_F(ServiceBaseTest, ReportsNothingWithoutAStatusHandle) {
    // Console mode: the object never went through serviceMain.
    TestService console;
    // instance does not point to this object; the stop still runs onStop and marks it stopped, but
    // sends nothing to the receiver.
    console.stopService();
    EXPECT_EQ(console.calls, Texts{"stop"});
    EXPECT_EQ(console.currentStatus().currentState, SERVICE_STOPPED);
    EXPECT_TRUE(manager.drain().empty());
}

TEST(ServiceBaseAlone, StartWithoutServiceManagerReportsTheCode) {
    ::unsetenv("NOTIFY_SOCKET");
    EventRecorder events;
    TestService service;
    CServiceBase::instance = &service;
    char name[] = "Test-Service";
    char *argv[] = {name, nullptr};
    CServiceBase::serviceMain(1, argv);
    CServiceBase::instance = nullptr;
    EXPECT_TRUE(service.calls.empty());
    EXPECT_EQ(events.texts(), Texts{"Service Start failed with error code 0x00000427"});
}

TEST(ServiceBaseAlone, ReportEventSplitsTheMessageIntoStrings) {
    EventRecorder events;
    TestService service;
    struct Case {
        std::string message;
        Texts strings;
    };
    const Case cases[] = {
        {"A\nB", {"A", "B"}},     {"A\n\nB", {"A", "B"}}, {"A\n", {"A"}},
        {"\nA\n\n", {"A"}},       {"\n", {}},             {"Velcaro Service:\nNo run mode specified.", {"Velcaro Service:", "No run mode specified."}},
    };
    for (const Case &c : cases) {
        events.clear();
        service.reportEvent(c.message, EVENTLOG_INFORMATION_TYPE, 0x4000000A, 1);
        ASSERT_EQ(events.entries().size(), 1u);
        EXPECT_EQ(events.entries()[0].strings, c.strings) << c.message;
        EXPECT_EQ(events.entries()[0].eventId, 0x4000000Au);
        EXPECT_EQ(events.entries()[0].type, EVENTLOG_INFORMATION_TYPE);
    }

    events.clear();
    // The formatted text is cut to 259 characters, so a 300-character message leaves no room for
    // the code at all.
    service.reportErrorCode(std::string(300, 's'), 5);
    ASSERT_EQ(events.entries().size(), 1u);
    EXPECT_EQ(events.entries()[0].strings, Texts{std::string(259, 's')});
}

TEST(ServiceBaseAlone, NotifyTextNamesStateCheckPointAndCode) {
    struct Case {
        std::uint32_t state;
        std::uint32_t checkPoint;
        std::uint32_t exitCode;
        std::string text;
    };
    // READY=1 comes only with Running, and STOPPING=1 with both stop states. In these cases the
    // check point appears when it is nonzero, and ERRNO appears only for the nonzero exit code.
    const Case cases[] = {
        {SERVICE_START_PENDING, 1, 0, "STATUS=Starting (check point 1)"},
        {SERVICE_RUNNING, 0, 0, "READY=1\nSTATUS=Running"},
        {SERVICE_STOP_PENDING, 2, 0, "STOPPING=1\nSTATUS=Stopping (check point 2)"},
        {SERVICE_STOPPED, 0, 5, "STOPPING=1\nSTATUS=Stopped\nERRNO=5"},
        {SERVICE_PAUSE_PENDING, 3, 0, "STATUS=Pausing (check point 3)"},
        {SERVICE_PAUSED, 4, 0, "STATUS=Paused (check point 4)"},
        {SERVICE_CONTINUE_PENDING, 5, 0, "STATUS=Continuing (check point 5)"},
    };
    for (const Case &c : cases) {
        ServiceStatus status;
        status.currentState = c.state;
        status.checkPoint = c.checkPoint;
        status.win32ExitCode = c.exitCode;
        EXPECT_EQ(notifyText(status), c.text);
    }
}

} // namespace
