// The polling thread against the stand-in SDK: the messages of each cycle in
// their order, the port scan inside the loop, the self test, the end path,
// the pace of its cycles and the wait while reading is off. Handlers run on
// the test's thread, as the main form's do on the user-interface thread.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "GbkText.h"
#include "desk/MessageLoop.h"
#include "desk/StandInSdk.h"
#include "uPorvan.h"
#include "uPublic.h"
#include "uThReadCard.h"

using namespace porvan;
using namespace std::chrono_literals;
using porvan::test::describe;
using porvan::test::Message;
using porvan::test::MessageLoop;
using porvan::test::StandInFolder;
using Names = std::vector<std::string>;

namespace {

long threadId() { return static_cast<long>(::syscall(SYS_gettid)); }

class PollingThread : public ::testing::Test {
protected:
    void TearDown() override {
        if (thread) thread->Terminate();
        sdk.release();
        loop.close(); // a send still under way returns
        thread.reset();
        SetReadingEnabled(false);
    }
    // Normal priority unless asked: at low priority the thread may wait
    // long on a machine busy with other tests.
    void start(bool reading = true, bool low = false, ThReadCard::Pace pace = {}) {
        SetReadingEnabled(reading);
        auto reader = std::make_unique<TPorvan>(1, 0);
        std::string message;
        ASSERT_TRUE(reader->LoadSdk(message)) << message;
        thread = std::make_unique<ThReadCard>(loop, std::move(reader), low, pace);
    }
    // Handles the messages until WM_THREADENDED; react sees each first.
    // However it ended, the thread has freed the reader object (and with it
    // the SDK and its port) before it said so.
    Names runUntilEnded(const std::function<void(const Message &)> &react = {}) {
        Names seen;
        bool ended = loop.run(
            [&](const Message &m) {
                seen.push_back(describe(m));
                if (react) react(m);
                if (m.msg == WM_THREADENDED) EXPECT_EQ(thread->Reader(), nullptr) << "the reader object was not freed";
                return m.msg != WM_THREADENDED;
            },
            30s);
        EXPECT_TRUE(ended) << "no WM_THREADENDED in time";
        return seen;
    }
    // The kernel threads that called the SDK.
    std::set<long> callingThreads() const {
        std::set<long> threads;
        for (const auto &c : sdk.calls()) threads.insert(c.thread);
        return threads;
    }
    std::string portNum() const { return IniReadText("Sys", "PortNum", sdk.file("Quenda.ini")); }

    StandInFolder sdk;
    MessageLoop loop;
    std::unique_ptr<ThReadCard> thread;
};

TEST_F(PollingThread, CardPlacedLeftOnAndRemoved) {
    sdk.scenario("port.1001 = 1\nreads = none A A none\ncard.A.name = 张三\ncard.A.newaddress = 北京市西城区\n");
    start();
    int polls = 0;
    Names names, addresses;
    Names seen = runUntilEnded([&](const Message &m) {
        if (m.msg == WM_POLLRESULT) {
            if (m.lParam == kPollCardRead) names.push_back(fieldText(thread->Reader()->card.Name));
            if (++polls == 4) thread->Terminate();
        } else if (m.msg == WM_ADDRESSREAD) {
            addresses.push_back(fieldText(thread->Reader()->card.NewAddress));
        }
    });
    EXPECT_EQ(seen, (Names{"no card", "card", "address", "card", "address", "no card", "ended"}));
    EXPECT_EQ(names, (Names{"张三", "张三"}));
    EXPECT_EQ(addresses, (Names{"北京市西城区", "北京市西城区"}));
    // Start port 1 fails, the scan finds 1001; then each poll opens 1001,
    // and so does each additional-address read.
    EXPECT_EQ(sdk.initCommPorts(), (std::vector<int>{1, 1001, 1001, 1001, 1001, 1001, 1001}));
    EXPECT_EQ(portNum(), "1001");
    // Every SDK call on the polling thread, one at a time.
    std::set<long> threads = callingThreads();
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(threadId()), 0u);
    EXPECT_EQ(sdk.overlaps(), 0);
}

struct PortsCase {
    const char *name;
    const char *scenario;
    int terminateAfterPolls; // 0: the thread ends by itself
    Names messages;
    std::vector<int> opened; // InitComm's ports; empty: only count them
    std::size_t openCount;
    bool sdkFailedAtEnd;
};

class PollingThreadPorts : public PollingThread, public ::testing::WithParamInterface<PortsCase> {};

TEST_P(PollingThreadPorts, ReportsEachCycle) {
    const PortsCase &c = GetParam();
    sdk.scenario(c.scenario);
    start();
    int polls = 0;
    Names seen = runUntilEnded([&](const Message &m) {
        if (m.msg == WM_POLLRESULT && ++polls == c.terminateAfterPolls) thread->Terminate();
    });
    EXPECT_EQ(seen, c.messages);
    if (!c.opened.empty()) EXPECT_EQ(sdk.initCommPorts(), c.opened);
    else EXPECT_EQ(sdk.initCommPorts().size(), c.openCount);
    EXPECT_EQ(sdkFailed.load(), c.sdkFailedAtEnd);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, PollingThreadPorts,
    ::testing::Values(
        // Each cycle opens the start port, then scans all 32.
        PortsCase{"NoReader", "", 2, {"no reader", "no reader", "ended"}, {}, 66, false},
        // The scan stops at its first -1 and the thread ends without being asked.
        PortsCase{"MinusOneOnEveryPort", "port.other = -1\n", 0, {"no reader", "ended"}, {1, 1001}, 0, true},
        // A -1 followed by a scan call that gives something else is forgotten.
        PortsCase{"MinusOneOnlyOnTheStartPort", "port.1 = -1\nport.1002 = 1\nreads = A\ncard.A.name = 甲\n", 1,
                  {"card", "address", "ended"}, {1, 1001, 1002, 1002}, 0, false},
        PortsCase{"ReaderOnlyOnCom16", "port.16 = 1\n", 1, {"no card", "ended"}, {}, 33, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PollingThread, ReaderFoundOnAnotherPortAfterUnplug) {
    sdk.scenario("port.1001 = 1\nreads = A\ncard.A.name = 张三\n");
    start();
    Names names;
    std::vector<int> ports;
    Names seen = runUntilEnded([&](const Message &m) {
        TPorvan *reader = thread->Reader();
        if (m.msg == WM_ADDRESSREAD) {
            names.push_back(fieldText(reader->card.Name));
            ports.push_back(reader->port);
            if (names.size() == 1) sdk.scenario("");   // unplugged
            else thread->Terminate();
        } else if (m.msg == WM_POLLRESULT && m.lParam == kPollNoReader) {
            ports.push_back(reader->port);
            sdk.scenario("port.1003 = 1\nreads = B\ncard.B.name = 李四\n"); // plugged in elsewhere
        }
    });
    EXPECT_EQ(seen, (Names{"card", "address", "no reader", "card", "address", "ended"}));
    EXPECT_EQ(names, (Names{"张三", "李四"}));
    EXPECT_EQ(ports, (std::vector<int>{1001, 0, 1003}));
    EXPECT_EQ(portNum(), "1003");
}

TEST_F(PollingThread, TerminateDuringAPortScanEndsAfterThatCycle) {
    sdk.scenario("");
    sdk.hold(1005);
    start();
    ASSERT_TRUE(sdk.waitHeld(10000));
    thread->Terminate();
    sdk.release();
    Names seen = runUntilEnded();
    EXPECT_EQ(seen, (Names{"no reader", "ended"}));
    EXPECT_EQ(sdk.initCommPorts(), (std::vector<int>{1, 1001, 1002, 1003, 1004, 1005}));
}

TEST_F(PollingThread, SelfTestRunsWhileReadingIsOff) {
    sdk.scenario("port.1 = 1\nsam = 05.01-20240101-0001234567-1234567890\ncardnumber = 1234567890\n"
                 "reads = A\ncard.A.name = 张三\n");
    start(false);
    thread->SetMode(0);
    std::string sam, number;
    int samStatus = 0, numberStatus = 0, readStatus = 0;
    Names seen = runUntilEnded([&](const Message &m) {
        if (m.msg != WM_SELFTEST) return;
        // What the self test does, on this thread while the poller waits.
        TPorvan *reader = thread->Reader();
        reader->InitComm(reader->port);
        sam = reader->GetSAMIDToStr(reader->port, samStatus);
        numberStatus = reader->Read_Content(5);
        number = TPorvan::CardNumberText();
        readStatus = reader->Read_Content(1);
        reader->CloseComm();
        thread->SetMode(1);
        thread->Terminate();
    });
    EXPECT_EQ(seen, (Names{"self test", "ended"}));
    EXPECT_EQ(sam, "05.01-20240101-0001234567-12345");
    EXPECT_EQ(samStatus, 0x90);
    EXPECT_EQ(number, "1234567890");
    EXPECT_EQ(numberStatus, 1);
    EXPECT_EQ(readStatus, 1);
    // Reading was off: the poller itself called nothing.
    EXPECT_EQ(callingThreads(), (std::set<long>{threadId()}));
    EXPECT_EQ(sdk.overlaps(), 0);
}

// ---- the pace of the cycles ----
//
// Each case runs the thread for a few poll results; after the poll result
// numbered actAfter has been handled, the test waits a little (the thread is
// then in its wait between cycles) and acts. Rates are checked by a lower
// bound on the time the results took, which only grows on a busy machine.
// An action that must cut the wait short acts on a thread whose waits (and
// their rechecks) last ten minutes: its answer comes only if the wake did.

constexpr auto kActionDelay = 50ms;
constexpr auto kMessageLimit = 120s; // for a hang only
constexpr const char *kCardA = "card.A.name = 张三\ncard.A.idnumber = 11010119800102001X\n";
constexpr ThReadCard::Pace kLongWaits{ThReadCard::kCycle, std::chrono::minutes(10), std::chrono::minutes(10)};

struct PacingCase {
    const char *name;
    std::string scenario;
    int actAfter; // 0: no action
    std::function<void(ThReadCard &, StandInFolder &)> act;
    Names messages;          // then the test ends the thread
    int pacedPolls;          // poll results whose spacing is checked
    std::chrono::milliseconds period;
    ThReadCard::Pace pace = {};
    // Polls that began before the action may still report as before it.
    bool sameBeforeTheAnswer = false;
};

class PollingThreadPacing : public PollingThread, public ::testing::WithParamInterface<PacingCase> {};

TEST_P(PollingThreadPacing, WaitsOutEachCycleAndAnswersAtOnce) {
    const PacingCase &c = GetParam();
    sdk.scenario(c.scenario);
    const auto begun = std::chrono::steady_clock::now();
    start(true, false, c.pace);
    Names seen;
    std::vector<std::chrono::steady_clock::time_point> pollTimes;
    int polls = 0;
    bool acting = false, acted = false;
    auto handle = [&](const Message &m) {
        const std::string name = describe(m);
        if (acted && c.sameBeforeTheAnswer && seen.size() == static_cast<std::size_t>(c.actAfter) && name == seen.back())
            return true; // began before the action
        seen.push_back(name);
        if (m.msg == WM_SELFTEST) thread->SetMode(1);
        if (m.msg == WM_POLLRESULT) {
            pollTimes.push_back(std::chrono::steady_clock::now());
            if (++polls == c.actAfter && !acted) acting = true;
        }
        return !acting && seen.size() < c.messages.size() && m.msg != WM_THREADENDED;
    };
    ASSERT_TRUE(loop.run(handle, kMessageLimit)) << "no message in time";
    if (acting) {
        acting = false;
        std::this_thread::sleep_for(kActionDelay);
        c.act(*thread, sdk);
        acted = true;
        if (seen.size() < c.messages.size()) {
            ASSERT_TRUE(loop.run(handle, kMessageLimit)) << "no answer: the wait was not cut short";
        }
    }
    EXPECT_EQ(seen, c.messages);
    if (c.pacedPolls > 1) {
        ASSERT_GE(pollTimes.size(), static_cast<std::size_t>(c.pacedPolls));
        // Poll n began at least (n - 1) periods after the first, which began
        // after the thread was started.
        EXPECT_GE(pollTimes[c.pacedPolls - 1] - begun, (c.pacedPolls - 1) * c.period);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cycles, PollingThreadPacing,
    ::testing::Values(
        PacingCase{"NoCard", "port.1001 = 1\n", 0, {}, {"no card", "no card", "no card", "no card"}, 4,
                   ThReadCard::kCycle},
        PacingCase{"NoReader", "", 0, {}, {"no reader", "no reader"}, 2, ThReadCard::kNoReaderCycle},
        // Read again every cycle, no faster.
        PacingCase{"CardLeftOnTheReader", std::string("port.1001 = 1\nafter = A\n") + kCardA, 0, {},
                   {"card", "address", "card", "address", "card", "address", "card", "address"}, 4,
                   ThReadCard::kCycle},
        // A following cycle reads it.
        PacingCase{"CardPlacedDuringAWait", "port.1001 = 1\n", 1,
                   [](ThReadCard &, StandInFolder &sdk) {
                       sdk.scenario(std::string("port.1001 = 1\nafter = A\n") + kCardA);
                   },
                   {"no card", "card", "address"}, 0, ThReadCard::kCycle, {}, true},
        PacingCase{"TerminateDuringAWait", "", 1, [](ThReadCard &t, StandInFolder &) { t.Terminate(); },
                   {"no reader", "ended"}, 0, ThReadCard::kNoReaderCycle, kLongWaits},
        PacingCase{"TestButtonDuringAWait", "", 1, [](ThReadCard &t, StandInFolder &) { t.SetMode(0); },
                   {"no reader", "self test"}, 0, ThReadCard::kNoReaderCycle, kLongWaits},
        PacingCase{"ReadingOffAndOnDuringAWait", "", 1,
                   [](ThReadCard &, StandInFolder &) {
                       SetReadingEnabled(false);
                       std::this_thread::sleep_for(kActionDelay);
                       SetReadingEnabled(true);
                   },
                   {"no reader", "no reader"}, 0, ThReadCard::kNoReaderCycle, kLongWaits}),
    [](const auto &info) { return std::string(info.param.name); });

// The overlap count the tests above rely on does see two threads at once.
TEST(StandInSdk, CountsCallsFromTwoThreadsAtOnce) {
    StandInFolder sdk;
    sdk.scenario("port.1001 = 1\n");
    TPorvan reader(1001, 0);
    std::string message;
    ASSERT_TRUE(reader.LoadSdk(message));
    sdk.hold(1001);
    std::thread other([&] { reader.InitComm(1001); });
    ASSERT_TRUE(sdk.waitHeld(10000));
    reader.CloseComm();
    sdk.release();
    other.join();
    EXPECT_EQ(sdk.overlaps(), 1);
    std::set<long> threads;
    for (const auto &c : sdk.calls()) threads.insert(c.thread);
    EXPECT_EQ(threads.size(), 2u);
}

double processCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

TEST_F(PollingThread, WaitsWithoutSpinningWhileReadingIsOffAndRunsAtTheLowestNormalPriority) {
    sdk.scenario("port.1 = 1\nreads = none\n");
    // Its rechecks ten minutes apart: with reading off and nothing changed,
    // it waits once.
    start(false, true, kLongWaits);
    while (thread->IdleWaits() == 0) std::this_thread::sleep_for(1ms);
    double before = processCpuSeconds();
    std::this_thread::sleep_for(400ms);
    double used = processCpuSeconds() - before;
    EXPECT_LT(used, 0.2) << "the polling thread spins while reading is off";
    EXPECT_EQ(thread->IdleWaits(), 1u) << "the polling thread spins while reading is off";
    EXPECT_TRUE(sdk.calls().empty());

    SetReadingEnabled(true);
    int nice = -100;
    Names seen = runUntilEnded([&](const Message &m) {
        if (m.msg != WM_POLLRESULT) return;
        errno = 0;
        nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(sdk.calls().front().thread));
        if (errno != 0) nice = -100;
        thread->Terminate();
    });
    EXPECT_EQ(seen, (Names{"no card", "ended"}));
    // Nice 19 for the polling thread alone, the normal policy (never starved).
    EXPECT_EQ(nice, 19);
}

} // namespace
