// The main form's logic with the real parts: the stand-in SDK in a program
// folder, the polling thread, the SQLCipher history. The test thread plays
// the user-interface thread (a message loop), the view is a fake.
#include <gtest/gtest.h>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/ostream_sink.h>

#include <chrono>
#include <sstream>
#include <string>

#include "DeskLog.h"
#include "MainFrm.h"
#include "PorvanSystem.h"
#include "desk/FakeMainFormView.h"
#include "desk/HistorySibling.h"
#include "desk/MessageLoop.h"
#include "desk/StandInSdk.h"
#include "uPorvan.h"
#include "uPublic.h"
#include "uThReadCard.h"
#include "uDatebase.h"

using namespace porvan;
using namespace std::chrono_literals;

namespace {

constexpr const char *kCards = "card.A.name = 张三\n"
                               "card.A.idnumber = 11010119800102001X\n"
                               "card.A.birth = 19800102\n"
                               "card.A.validfrom = 20150714\n"
                               "card.A.validto = 20350714\n"
                               "card.A.newaddress = 北京市西城区德胜门外大街1号\n"
                               "card.B.name = 李四\n"
                               "card.B.idnumber = 110101199001020022\n"
                               "card.B.birth = 19900102\n"
                               "card.B.validfrom = 20160101\n"
                               "card.B.validto = 20360101\n"
                               "sam = 05.01-20240101-0001234567-1234567890\n"
                               "cardnumber = 20240101000123456789\n";

class MainFormThreads : public ::testing::Test {
protected:
    explicit MainFormThreads(test::StandInFolder::Sdk sdk = test::StandInFolder::Sdk::Normal) : folder(sdk) {}
    ~MainFormThreads() override {
        loop.close();
        system.finishPolling({}, 10s);
        SetReadingEnabled(false);
        sdkFailed = false;
    }

    // Runs the form's message loop until stop says so or the form closed.
    bool runUntil(const std::function<bool(const test::Message &)> &after, std::chrono::milliseconds limit = 20s) {
        return loop.run(
            [&](const test::Message &m) {
                form.WndProc(m.msg, m.wParam, m.lParam);
                return !view.closed && !after(m);
            },
            limit);
    }
    std::int64_t rows() {
        return system.connection().db().queryInt64("SELECT COUNT(*) FROM ReadHistory");
    }

    test::StandInFolder folder;
    test::FakeMainFormView view;
    PorvanSystem system{false};
    test::MessageLoop loop;
    TmainForm form{view, system, loop};
};

TEST_F(MainFormThreads, ReadsStoresSelfTestsAndExitsOnConfirmation) {
    folder.scenario(std::string("port.1001 = 1\nreads = A A none B\nafter = B\n") + kCards);
    form.FormCreate();
    form.FormShow();
    EXPECT_EQ(view.statusMsg, "初始化成功");
    EXPECT_TRUE(folder.exists("Quenda.ini"));
    EXPECT_TRUE(folder.exists("idcardinfocard.mdb"));
    ASSERT_TRUE(system.polling());

    // Card A, taken away, then card B; the self test once B was stored.
    bool testRequested = false;
    ASSERT_TRUE(runUntil([&](const test::Message &m) {
        if (m.msg == WM_ADDRESSREAD && view.texts.idNumber == "110101199001020022" && !testRequested) {
            form.sb_SimpleTest1Click();
            testRequested = true;
        }
        return m.msg == WM_SELFTEST;
    }));
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(view.statusPort, "USB口1001");
    EXPECT_EQ(IniReadText("Sys", "PortNum", folder.file("Quenda.ini")), "1001");
    ASSERT_FALSE(view.testLines.empty());
    EXPECT_EQ(view.testLines.front(), "测试结果:");
    EXPECT_EQ(view.testLines.back(), "测试结果:检测成功");

    // Exit, confirmed: the thread ends and its last message closes the form.
    view.answers = {1};
    form.IMG_ExitClick();
    EXPECT_FALSE(view.closed);
    EXPECT_TRUE(runUntil([](const test::Message &) { return false; }));
    EXPECT_TRUE(view.closed);
    EXPECT_FALSE(system.polling());
    EXPECT_EQ(folder.overlaps(), 0);
}

TEST_F(MainFormThreads, AnSdkThatCannotWorkEndsThePollingAndTheFormClosesItself) {
    std::ostringstream out;
    setDeskLogSink(std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
    folder.scenario("port.other = -1\n");
    form.FormCreate();
    form.FormShow();
    EXPECT_TRUE(runUntil([](const test::Message &) { return false; }));
    setDeskLogSink(std::make_shared<spdlog::sinks::null_sink_mt>());
    EXPECT_TRUE(view.closed);
    EXPECT_TRUE(view.questions.empty());
    // Not only the log: the operator is told before the form goes.
    EXPECT_EQ(view.notices, (std::vector<std::string>{mainText::kSdkFailedClosing}));
    EXPECT_NE(out.str().find("reader SDK reports that it cannot work"), std::string::npos) << out.str();
}

// A card whose birth date does not convert is not stored; left on the
// reader it comes back every poll, but its warning is logged once per card:
// again only after no card, or another card, came in between.
TEST_F(MainFormThreads, ACardThatCannotBeStoredIsWarnedOfOncePerPlacement) {
    std::ostringstream out;
    setDeskLogSink(std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
    folder.scenario(std::string("port.1001 = 1\nreads = X X X none X X B X X\n") +
                    "card.X.name = 王五\ncard.X.idnumber = 110101198013400031\ncard.X.birth = 19801340\n" + kCards);
    form.FormCreate();
    form.FormShow();
    int polls = 0;
    EXPECT_TRUE(runUntil([&](const test::Message &m) { return m.msg == WM_ADDRESSREAD && ++polls == 8; }));
    setDeskLogSink(std::make_shared<spdlog::sinks::null_sink_mt>());
    std::size_t warnings = 0;
    for (std::size_t at = 0; (at = out.str().find("card read not stored", at)) != std::string::npos; ++at) ++warnings;
    EXPECT_EQ(warnings, 3u) << out.str(); // X; X after no card; X after B
    EXPECT_EQ(rows(), 1); // B
}

// A card read while another program holds the history's write lock for
// 20 s (longer than any wait of a store) waits in memory, is told once, and
// is stored once the lock has ended, whether the card still lies on the
// reader or was taken away meanwhile.
class LockedRead : public MainFormThreads, public ::testing::WithParamInterface<bool> {};

TEST_P(LockedRead, IsStoredOnceWhenTheLockEnds) {
    const bool lifted = GetParam();
    std::ostringstream out;
    setDeskLogSink(std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
    folder.scenario(std::string("port.1001 = 1\nafter = none\n") + kCards);
    form.FormCreate();
    form.FormShow();
    test::LockHolder holder(system.databaseConfig(), 20);
    ASSERT_TRUE(holder.locked());
    folder.scenario(std::string("port.1001 = 1\nafter = A\n") + kCards);
    // The clock's tick tries the waiting reads again, as the window's does.
    auto lastTick = std::chrono::steady_clock::now();
    auto tick = [&] {
        if (std::chrono::steady_clock::now() - lastTick < 200ms) return;
        lastTick = std::chrono::steady_clock::now();
        form.TimernowTimer();
    };
    const std::string waitText(SaveOutcomeText(SaveOutcome::Waiting));
    ASSERT_TRUE(runUntil([&](const test::Message &) {
        tick();
        return view.statusMsg == waitText;
    }));
    if (lifted) folder.scenario(std::string("port.1001 = 1\nafter = none\n") + kCards);
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(holder.wait(), 0); // its 20 s are over
    ASSERT_TRUE(runUntil([&](const test::Message &) {
        tick();
        return rows() == 1;
    }, 60s));
    // Some more polls: no second row, card on the reader or not.
    int polls = 0;
    EXPECT_TRUE(runUntil([&](const test::Message &m) {
        tick();
        return m.msg == WM_POLLRESULT && ++polls == 5;
    }));
    setDeskLogSink(std::make_shared<spdlog::sinks::null_sink_mt>());
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(view.statusMsg, lifted ? std::string(mainText::kPlaceAgain) : "历史数据库已空闲，暂存的读卡信息已存储");
    const std::string log = out.str();
    EXPECT_EQ(log.find("waits for the history"), log.rfind("waits for the history")) << log;
    EXPECT_EQ(log.find("not stored"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Card, LockedRead, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? std::string("lifted") : std::string("left_on"); });

class MainFormWithoutSdk : public MainFormThreads {
protected:
    MainFormWithoutSdk() : MainFormThreads(test::StandInFolder::Sdk::None) {}
};

TEST_F(MainFormWithoutSdk, SaysTheLibraryIsMissingAndStillOpensItsPages) {
    form.FormCreate();
    form.FormShow();
    EXPECT_EQ(view.statusMsg, SdkMissingMessage());
    EXPECT_FALSE(system.polling());
    EXPECT_TRUE(folder.exists("idcardinfocard.mdb"));
    form.SB_findClick();
    EXPECT_EQ(form.activePage(), MainPage::Find);
    view.answers = {1};
    form.IMG_ExitClick();
    EXPECT_TRUE(view.closed);
}

} // namespace
