// The main form's logic against a fake view and fake process-wide parts:
// start-up and its failure paths, every polling message under every
// setting, the expiry rule, the earlier-read hint, manual reading, the
// configuration guards, the exit, the self test and the update command.
#include <gtest/gtest.h>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/ostream_sink.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "DeskLog.h"
#include "MainFrm.h"
#include "PorvanSystem.h"
#include "WorkFolder.h"
#include "desk/DeskLogCapture.h"
#include "desk/FakeDeskSystem.h"
#include "desk/FakeMainFormView.h"
#include "desk/HistorySibling.h"
#include "uPublic.h"

namespace fs = std::filesystem;
using namespace porvan;
using porvan::test::makeCard;

namespace {

// Two distinct cards; one ID number ends in X, the other only in digits.
constexpr const char *kCardA = "11010119800102001X";
constexpr const char *kCardB = "110101199001020022";

// Every message the form sends or posts is dropped, and send answers 0.
class NullTarget : public MessageTarget {
public:
    std::intptr_t send(unsigned, std::uintptr_t, std::intptr_t) override { return 0; }
    void post(unsigned, std::uintptr_t, std::intptr_t) override {}
};

// The hooks count each open and full-list request. For each print they keep the ID number and
// photo, so a test can check what the form asked of the history page.
class RecordingHooks : public HistoryPageHooks {
public:
    int prepared = 0, allRecords = 0;
    std::vector<std::pair<std::string, std::string>> printed; // ID number, photo
    void prepareOpen() override { ++prepared; }
    void showAllRecords() override { ++allRecords; }
    void printShownCard(const CardRecord &card, const std::string &photo) override {
        printed.emplace_back(fieldText(card.IdNumber), photo);
    }
};

struct Settings {
    // These defaults equal the values a first start writes, as FirstStartWritesTheSettings...
    // checks: 1, 0, 1 and "60".
    bool save = true, remain = false, cyc = true;
    std::string keepTime = "60";
};

class MainForm : public ::testing::Test {
protected:
    // The body runs after every member, the form included, is built. The program folder is
    // therefore set by the time FormCreate is called, but not when TmainForm is constructed.
    MainForm() { ::setenv(kProgramFolderEnv, work.path().c_str(), 1); }
    ~MainForm() override {
        // An empty function puts the real clock back, so a fixed time does not leak into the next
        // test.
        setClock({});
        ::unsetenv(kProgramFolderEnv);
    }

    void writeSettings(const Settings &s) {
        const fs::path ini = work.path() / "Quenda.ini";
        // Each flag is written as "1" or "0" under [Sys]; the keep time is written verbatim, so
        // texts such as "x" or "0060" reach the form as they are.
        IniWriteText("Sys", "SaveReadInfo", s.save ? "1" : "0", ini);
        IniWriteText("Sys", "RemainMsg", s.remain ? "1" : "0", ini);
        IniWriteText("Sys", "CycRead", s.cyc ? "1" : "0", ini);
        IniWriteText("Sys", "e_CycTime", s.keepTime, ini);
    }
    // Settings go to Quenda.ini before FormCreate reads them. The hooks are attached only after
    // FormShow.
    void start(const Settings &s = {}) {
        writeSettings(s);
        form.FormCreate();
        form.FormShow();
        form.setHistoryHooks(&hooks);
    }
    void poll(std::intptr_t result) { form.WndProc(WM_POLLRESULT, 0, result); }
    // One poll cycle that reads the card: the read, then the store message.
    void place(const CardRecord &card) {
        system.readerObject.record = card;
        poll(kPollCardRead);
        form.WndProc(WM_ADDRESSREAD, 0, 0);
    }
    void place(const char *id) { place(makeCard(id)); }
    // The date is fixed to 16 Dec 2026; the expiry cases are written against that day.
    void today(int hour, int minute = 0, int second = 0) {
        setClock([=] { return DateTime{2026, 12, 16, hour, minute, second}; });
    }

    znt::test::WorkFolder work;
    test::FakeMainFormView view;
    test::FakeDeskSystem system;
    NullTarget target;
    RecordingHooks hooks;
    TmainForm form{view, system, target};
};

// ---- start-up ------------------------------------------------------------------

TEST_F(MainForm, FirstStartWritesTheSettingsThenDatabaseSdkAndThreadInOrder) {
    // No settings are written first, so FormCreate finds no Quenda.ini and must write the defaults
    // itself.
    today(9, 30, 5);
    form.FormCreate();
    form.FormShow();

    // The order is a rule: the thread starts only after the database and the SDK. The failure
    // tests show that a failed step ends the list.
    EXPECT_EQ(system.steps, (std::vector<std::string>{"database", "loadSdk", "startPolling"}));
    EXPECT_EQ(IniReadText("Sys", "SaveReadInfo", work.path() / "Quenda.ini"), "1");
    EXPECT_EQ(IniReadText("Sys", "RemainMsg", work.path() / "Quenda.ini"), "0");
    EXPECT_EQ(IniReadText("Sys", "CycRead", work.path() / "Quenda.ini"), "1");
    EXPECT_EQ(IniReadText("Sys", "e_CycTime", work.path() / "Quenda.ini"), "60");
    EXPECT_EQ(view.statusMsg, "初始化成功");
    EXPECT_EQ(view.titleName, "第二代居民身份证阅读软件");
    EXPECT_EQ(view.pageLabel, "读卡页面(自动读卡)");
    EXPECT_TRUE(view.gifVisible);
    EXPECT_EQ(view.caption, "第二代居民身份证阅读软件");
    // The clock text is zero-padded, as in 09:30:05 for today(9, 30, 5).
    EXPECT_EQ(view.clock, "2026-12-16 09:30:05");
    EXPECT_EQ(form.activePage(), MainPage::ReadCard);
    EXPECT_EQ(form.dbPath(), work.path() / "idcardinfocard.mdb");
    EXPECT_TRUE(system.reading);
    EXPECT_TRUE(form.sdkLoaded());
}

TEST_F(MainForm, StartUpRemovesNotHavePathAndShowsManualMode) {
    work.write("NotHavePath", "x");
    // Designated initialisers must keep the order save, remain, cyc; the fields left out take
    // their defaults.
    start({.cyc = false});
    EXPECT_FALSE(fs::exists(work.path() / "NotHavePath"));
    EXPECT_EQ(view.pageLabel, "读卡页面(手工读卡)");
    EXPECT_FALSE(view.gifVisible);
}

TEST_F(MainForm, WithoutTheSdkItSaysSoStartsNoThreadAndStaysUsable) {
    system.sdkOk = false;
    system.sdkMessage = "错误：未打开libcardsdk.so！请确保libcardsdk.so与执行文件在同一目录下！";
    start();
    EXPECT_EQ(system.steps, (std::vector<std::string>{"database", "loadSdk"}));
    EXPECT_EQ(view.statusMsg, system.sdkMessage);
    EXPECT_FALSE(form.sdkLoaded());

    // Find and configuration still work without the SDK; only what needs the thread does nothing.
    form.SB_findClick();
    EXPECT_EQ(form.activePage(), MainPage::Find);
    EXPECT_EQ(hooks.allRecords, 1);
    form.SB_configClick();
    EXPECT_EQ(form.activePage(), MainPage::Config);
    form.sb_SimpleTest1Click(); // no thread to run it: nothing happens
    EXPECT_TRUE(system.modes.empty());

    // With no thread to end, a confirmed exit closes the form at once.
    form.IMG_ExitClick();
    EXPECT_TRUE(view.closed);
    EXPECT_FALSE(system.terminateRequested);
}

TEST_F(MainForm, ADatabaseFailureIsShownAndEndsTheStartUpSteps) {
    system.databaseOk = false;
    system.databaseError = "历史数据库出错\n文件：/x/idcardinfocard.mdb";
    start();
    // After the database step fails, neither the SDK nor the thread is started.
    EXPECT_EQ(system.steps, (std::vector<std::string>{"database"}));
    EXPECT_EQ(view.errors, (std::vector<std::string>{system.databaseError}));
    // The strip keeps the reason once the box is gone; nothing reads.
    EXPECT_EQ(view.statusMsg, "历史数据库出错");
    EXPECT_FALSE(view.gifTurning);
    form.IMG_ExitClick();
    EXPECT_TRUE(view.closed);
}

// The real start-up's box for a history that cannot be opened: the file and
// what to do.
TEST(PorvanSystemStart, AHistoryThatCannotBeOpenedNamesTheFileAndWhatToDo) {
    // The real PorvanSystem is used here, not the fake, against a password file in the work
    // folder.
    znt::test::WorkFolder work;
    ::setenv(kProgramFolderEnv, work.path().c_str(), 1);
    const fs::path pwd = work.path() / "idcardinfocard.pwd";
    work.write("idcardinfocard.pwd", "secret\n");
    // Mode 0644 makes the file readable by group and others. The start refuses it, and the error
    // names the file and the chmod 600 remedy.
    fs::permissions(pwd, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read);
    {
        PorvanSystem system;
        std::string error;
        EXPECT_FALSE(system.startDatabase(error));
        // rfind(prefix, 0) == 0 is a starts-with check.
        EXPECT_EQ(error.rfind("数据库密码文件无法使用，历史记录未打开\n", 0), 0u) << error;
        EXPECT_NE(error.find(pwd.string()), std::string::npos) << error;
        EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
    }
    // A file another password made.
    fs::permissions(pwd, fs::perms::owner_read | fs::perms::owner_write);
    {
        PorvanSystem system;
        std::string error;
        ASSERT_TRUE(system.startDatabase(error)) << error;
    }
    work.write("idcardinfocard.pwd", "another\n");
    {
        PorvanSystem system;
        std::string error;
        EXPECT_FALSE(system.startDatabase(error));
        EXPECT_EQ(error.rfind("数据库密码错误，历史记录无法打开\n", 0), 0u) << error;
        EXPECT_NE(error.find((work.path() / "idcardinfocard.mdb").string()), std::string::npos) << error;
        EXPECT_NE(error.find("idcardinfocard.pwd"), std::string::npos) << error;
    }
    ::unsetenv(kProgramFolderEnv);
}

// The earlier-read check ignores the case of ASCII letters, as the Access
// comparison did: a row a sibling imported with ...001x is the card ...001X.
TEST(PorvanSystemHistory, TheEarlierReadCheckIgnoresTheCaseOfTheLetter) {
    znt::test::WorkFolder work;
    ::setenv(kProgramFolderEnv, work.path().c_str(), 1);
    {
        PorvanSystem system;
        std::string error;
        ASSERT_TRUE(system.startDatabase(error)) << error;
        DatabaseConfig config;
        ASSERT_TRUE(loadDatabaseConfig(config, work.path()).ok());
        // The row is inserted straight into the database with a lower-case x, bypassing
        // PorvanSystem.
        test::siblingExec(config, "INSERT INTO ReadHistory(读卡时间, 身份证号码) VALUES('2024-05-01 10:00:00', '11010119800102001x')");
        EXPECT_TRUE(system.historyHasIdNumber("11010119800102001X"));
        EXPECT_TRUE(system.historyHasIdNumber("11010119800102001x"));
        // A different last digit is a different card; only letter case is ignored.
        EXPECT_FALSE(system.historyHasIdNumber("110101198001020011"));
    }
    ::unsetenv(kProgramFolderEnv);
}

// ---- polling messages under every setting ------------------------------------------

struct SettingCase {
    bool cyc, remain, save;
    bool shown;         // the placed card is shown
    // Store calls are counted after the two read-and-store cycles of the same card.
    int stores;         // store calls after two polls of the same card
    bool keptAfterLeft; // still shown after the card was taken away
    bool keepTimer;     // the keep timer runs then
};

TEST_F(MainForm, EveryPollingMessageUnderEverySetting) {
    // Auto rows show the card and store twice when saving is on. They keep it after removal only
    // with remain. Manual rows, with no press given, show nothing and store nothing.
    const SettingCase cases[] = {
        // cyc remain save | shown stores kept timer
        {true, false, true, true, 2, false, false},  {true, false, false, true, 0, false, false},
        {true, true, true, true, 2, true, true},     {true, true, false, true, 0, true, true},
        {false, false, true, false, 0, false, false}, {false, false, false, false, 0, false, false},
        {false, true, true, false, 0, false, false},  {false, true, false, false, 0, false, false},
    };
    for (const SettingCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "cyc " << c.cyc << " remain " << c.remain << " save " << c.save);
        test::FakeMainFormView v;
        test::FakeDeskSystem sys;
        // Each case gets its own view, system and form, so counts start at zero. Only target and
        // the work folder's Quenda.ini are shared; writeSettings overwrites the file each time.
        TmainForm f(v, sys, target);
        writeSettings({.save = c.save, .remain = c.remain, .cyc = c.cyc});
        f.FormCreate();
        f.FormShow();

        // Placed: shown (auto mode) with the success text and the port.
        sys.readerObject.record = makeCard(kCardA);
        f.WndProc(WM_POLLRESULT, 0, kPollCardRead);
        f.WndProc(WM_ADDRESSREAD, 0, 0);
        EXPECT_EQ(v.texts.idNumber == kCardA, c.shown);
        // Without a press, manual mode never shows the read, so the start-up status stays.
        EXPECT_EQ(v.statusMsg, c.cyc ? "...读取信息成功..." : "初始化成功");
        EXPECT_EQ(v.statusPort, "USB口1001");
        // The additional address comes with every store message.
        EXPECT_EQ(v.texts.addAddress, "北京市西城区德胜门外大街1号");

        // Left on the reader: read again, not shown again, no new status.
        v.statusMsg = "unchanged";
        f.WndProc(WM_POLLRESULT, 0, kPollCardRead);
        f.WndProc(WM_ADDRESSREAD, 0, 0);
        EXPECT_EQ(v.statusMsg, "unchanged");
        EXPECT_EQ(static_cast<int>(sys.saved.size()), c.stores);

        // Removed.
        f.WndProc(WM_POLLRESULT, 0, kPollNoCard);
        EXPECT_EQ(v.statusMsg, "...请重新放置身份证...");
        EXPECT_EQ(v.texts.idNumber == kCardA, c.keptAfterLeft);
        EXPECT_EQ(v.delayTimer, c.keepTimer);
        if (c.keepTimer) {
            // A keep time of "60" seconds gives 60000 ms.
            EXPECT_EQ(v.delayInterval, 60000);
        }

        // No reader: the page is cleared in every mode.
        f.WndProc(WM_POLLRESULT, 0, kPollNoReader);
        EXPECT_EQ(v.statusMsg, "...未检测到读卡机具...");
        EXPECT_EQ(v.statusPort, "端口打开失败");
        // An all-empty CardTexts means every field on the page is cleared.
        EXPECT_EQ(v.texts, CardTexts{});

        // Self test: the thread goes back to reading.
        f.WndProc(WM_SELFTEST, 0, 0);
        // Mode 1 is the request that puts the thread back to reading, the same value that follows
        // every self test below.
        EXPECT_EQ(sys.modes, (std::vector<int>{1}));
    }
}

TEST_F(MainForm, ACardIsShownWithItsTextsAndPhoto) {
    // The photo is read from photo.bmp in the program folder, and its bytes are passed on
    // unchanged.
    work.write("photo.bmp", "BM-photo-bytes");
    start();
    place(kCardA);
    EXPECT_EQ(view.texts.name, "张三");
    EXPECT_EQ(view.texts.sex, "男");
    EXPECT_EQ(view.texts.nation, "汉");
    // The birth date is spaced as year, five spaces, month, four spaces, day.
    EXPECT_EQ(view.texts.birth, "1980     01    02");
    EXPECT_EQ(view.texts.address, "北京市东城区景山前街4号");
    EXPECT_EQ(view.texts.authority, "北京市公安局东城分局");
    EXPECT_EQ(view.texts.from, "2015.07.14");
    EXPECT_EQ(view.texts.between, "____");
    EXPECT_EQ(view.texts.to, "2035.07.14");
    EXPECT_TRUE(view.photoVisible);
    EXPECT_EQ(view.photo, "BM-photo-bytes");
    EXPECT_EQ(form.shownPhoto(), "BM-photo-bytes");
    EXPECT_EQ(fieldText(form.shownCard().IdNumber), kCardA);

    // Printing hands the shown card and its photo to the history page's hook.
    form.PrintBtnClick();
    ASSERT_EQ(hooks.printed.size(), 1u);
    EXPECT_EQ(hooks.printed[0].first, kCardA);
    EXPECT_EQ(hooks.printed[0].second, "BM-photo-bytes");
}

// 打 印 prints the card the page shows, or says there is none: never a
// blank card in a folder where none was read, never the last holder's card
// after the page was cleared (card taken away, or its keep time over).
TEST_F(MainForm, PrintWithNoCardShownSaysSoAndPrintsNothing) {
    start({.remain = true, .keepTime = "5"});
    struct Step {
        const char *what;
        std::function<void()> act;
        bool printed;
    } steps[] = {
        {"no card ever read", [] {}, false},
        {"a card shown", [&] { place(kCardA); }, true},
        {"the card taken away, kept", [&] { poll(kPollNoCard); }, true},
        {"its keep time over", [&] { form.TimerDelayClearTimer(); }, false},
        {"the next card shown", [&] { place(kCardB); }, true},
    };
    // Each step's action runs first. The print records are cleared before the print, so each step
    // checks only its own print.
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        hooks.printed.clear();
        view.notices.clear();
        form.PrintBtnClick();
        EXPECT_EQ(hooks.printed.size(), s.printed ? 1u : 0u);
        EXPECT_EQ(view.notices, s.printed ? std::vector<std::string>{} : std::vector<std::string>{" 当前无可打印数据!"});
    }
    // After the clear, the next print is kCardB's, not the earlier holder's.
    EXPECT_EQ(hooks.printed.at(0).first, kCardB);
}

TEST_F(MainForm, TextFormsOfTheCardAndThePort) {
    // Eight characters after trimming are split into year, month and day. "1980010" has seven and
    // comes back unchanged, as does "长期" in validityText.
    EXPECT_EQ(birthText("19800102"), "1980     01    02");
    EXPECT_EQ(birthText("1980010"), "1980010");
    EXPECT_EQ(birthText(" 19800102 "), "1980     01    02");
    EXPECT_EQ(validityText("20050714"), "2005.07.14");
    EXPECT_EQ(validityText("长期"), "长期");
    // Ports 1001 and 1003 are labelled as USB ports, and 3 as a serial port.
    EXPECT_EQ(portLabel(1003), "USB口1003");
    EXPECT_EQ(portLabel(1001), "USB口1001");
    EXPECT_EQ(portLabel(3), "串口3");
    // Digits, backspace (8) and delete (127) are accepted. Letters, space, minus, dot, the
    // full-width zero and carriage return (13) are not.
    for (char32_t k : {U'0', U'9', char32_t(8), char32_t(127)}) EXPECT_TRUE(delayKeyAccepted(k));
    for (char32_t k : {U'a', U' ', U'-', U'.', U'０', char32_t(13)}) EXPECT_FALSE(delayKeyAccepted(k));
}

TEST_F(MainForm, KeepTimeRunsFromTheFirstPollWithoutTheCardAndThenClears) {
    start({.remain = true, .keepTime = "5"});
    place(kCardA);
    // The keep timer starts at the first poll without the card: 5 seconds gives 5000 ms.
    poll(kPollNoCard);
    EXPECT_TRUE(view.delayTimer);
    EXPECT_EQ(view.delayInterval, 5000);
    // The interval is zeroed so that a restart by the next poll would show.
    view.delayInterval = 0;
    poll(kPollNoCard); // the next polls do not start it over
    EXPECT_EQ(view.delayInterval, 0);
    EXPECT_EQ(view.texts.idNumber, kCardA);
    form.TimerDelayClearTimer();
    EXPECT_FALSE(view.delayTimer);
    EXPECT_EQ(view.texts, CardTexts{});

    // A card read stops it.
    place(kCardB);
    poll(kPollNoCard);
    place(kCardB);
    EXPECT_FALSE(view.delayTimer);
}

TEST_F(MainForm, KeepTimeZeroOrNoNumberKeepsTheCard) {
    // "0" and a non-number both mean no timer, so the card stays shown.
    for (const char *keep : {"0", "x"}) {
        test::FakeMainFormView v;
        test::FakeDeskSystem sys;
        TmainForm f(v, sys, target);
        writeSettings({.remain = true, .keepTime = keep});
        f.FormCreate();
        sys.readerObject.record = makeCard(kCardA);
        f.WndProc(WM_POLLRESULT, 0, kPollCardRead);
        f.WndProc(WM_POLLRESULT, 0, kPollNoCard);
        EXPECT_FALSE(v.delayTimer) << keep;
        EXPECT_EQ(v.texts.idNumber, kCardA) << keep;
    }
}

// ---- expiry ---------------------------------------------------------------------------

TEST_F(MainForm, ACardEndingTodayCountsAsExpired) {
    struct Case {
        const char *validTo;
        int hour, minute, second;
        bool expired;
    } cases[] = {
        {"20261215", 10, 0, 0, true},  // yesterday
        {"20261216", 10, 0, 0, true},  // today
        {"20261216", 0, 0, 1, true},   // today, a second after midnight
        {"20261216", 0, 0, 0, false},  // today at midnight itself
        {"20261217", 23, 59, 59, false},
        {"长期", 10, 0, 0, false},     // no date: no message
        {"20261332", 10, 0, 0, false}, // no real date
    };
    start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.validTo);
        today(c.hour, c.minute, c.second);
        view.notices.clear();
        // Each case clears the page first; as the next test shows, the same card read again would
        // not be told a second time.
        form.ClearShowMsg();
        place(makeCard(kCardA, "张三", c.validTo));
        EXPECT_EQ(view.notices, c.expired ? std::vector<std::string>{" 该身份证已过期!"} : std::vector<std::string>{});
    }
}

TEST_F(MainForm, ExpiryIsToldOnceInAutoModeAndAtEveryPressInManualMode) {
    today(10);
    const CardRecord old = makeCard(kCardA, "张三", "20200101");
    start();
    place(old);
    // In auto mode the second read of the card on the reader adds no notice.
    place(old);
    EXPECT_EQ(view.notices.size(), 1u);

    test::FakeMainFormView v;
    test::FakeDeskSystem sys;
    TmainForm manual(v, sys, target);
    writeSettings({.cyc = false});
    manual.FormCreate();
    sys.readerObject.record = old;
    // Each press is followed by a read poll and a store message. The notice comes at every press,
    // but the card is stored only once.
    for (int press = 0; press < 2; ++press) {
        manual.SB_readcardClick();
        manual.WndProc(WM_POLLRESULT, 0, kPollCardRead);
        manual.WndProc(WM_ADDRESSREAD, 0, 0);
    }
    EXPECT_EQ(v.notices.size(), 2u);
    EXPECT_EQ(sys.saved.size(), 1u);
}

// ---- the earlier-read hint --------------------------------------------------------------

TEST_F(MainForm, ACardAlreadyInTheHistoryIsShownWithTheHintAndNotStored) {
    // kCardA is already in the history before the start.
    system.history.insert(kCardA);
    start();
    place(kCardA);
    EXPECT_EQ(view.texts.idNumber, kCardA);
    EXPECT_EQ(view.sameCardHint, "此卡已经阅读,请读取下一张");
    // duplicateCard reads -1 while the shown card was found in the history, and 0 for the new
    // kCardB.
    EXPECT_EQ(form.duplicateCard(), -1);
    place(kCardA);
    EXPECT_TRUE(system.saved.empty());
    poll(kPollNoCard);
    // Removing the card clears the hint.
    EXPECT_EQ(view.sameCardHint, "");

    // A new card after it is stored once, then refreshed while it lies there.
    place(kCardB);
    place(kCardB);
    EXPECT_EQ(form.duplicateCard(), 0);
    // The first store adds kCardB, and the second refreshes it while it lies on the reader.
    EXPECT_EQ(system.saved, (std::vector<std::string>{kCardB, kCardB}));
    // Taken away and put back: now it is in the history.
    poll(kPollNoCard);
    place(kCardB);
    EXPECT_EQ(view.sameCardHint, "此卡已经阅读,请读取下一张");
    // Put back, the card is found in the history: the hint shows and no third store is made.
    EXPECT_EQ(system.saved.size(), 2u);
}

// A read that is not stored at once, for whatever reason, is tried once for
// that card while it lies on the reader and says why; a read that waited
// says how it ended.
TEST_F(MainForm, AReadNotStoredAtOnceIsTriedOncePerCardAndAWaitingOneSaysHowItEnded) {
    start();
    for (SaveOutcome outcome : {SaveOutcome::NotStoredDates, SaveOutcome::NotStoredError, SaveOutcome::NotStoredBusy,
                                SaveOutcome::NotStoredFull,
                                SaveOutcome::Waiting}) {
        system.saved.clear();
        system.saveOutcome = outcome;
        // Three placements of the same card make a single store call, whatever the outcome.
        for (int i = 0; i < 3; ++i) place(kCardA);
        EXPECT_EQ(system.saved.size(), 1u) << static_cast<int>(outcome);
        // A wait is told too: once, as it begins.
        EXPECT_EQ(view.statusMsg, std::string(SaveOutcomeText(outcome)));
        // Removing the card makes the next outcome's placement count as a new card.
        poll(kPollNoCard);
    }
    // The retry is reported at the clock tick. With these two outcomes the status ends on the busy
    // text, and a retry notice, when set, is shown instead.
    system.retried.reads = {SaveOutcome::Appended, SaveOutcome::NotStoredBusy};
    form.TimernowTimer();
    EXPECT_EQ(view.statusMsg, "历史数据库正被其他程序使用，本次读卡信息未存储");
    system.retried.notice = "历史数据库已升级";
    form.TimernowTimer();
    EXPECT_EQ(view.statusMsg, "历史数据库已升级");
}

TEST_F(MainForm, WithStoringOffTheHintIsStillShown) {
    system.history.insert(kCardA);
    start({.save = false});
    place(kCardA);
    EXPECT_EQ(view.sameCardHint, "此卡已经阅读,请读取下一张");
    place(kCardB);
    // With saving off, nothing is stored; kCardA still gets the hint.
    EXPECT_TRUE(system.saved.empty());
}

// ---- manual reading ------------------------------------------------------------------------

TEST_F(MainForm, ManualModeReadsOncePerPressOnTheReadPage) {
    start({.cyc = false});
    // Without a press nothing is shown or stored.
    place(kCardA);
    EXPECT_EQ(view.texts.idNumber, "");
    EXPECT_TRUE(system.saved.empty());

    // A press from another page only opens the read page.
    form.SB_configClick();
    // A press made from another page only changes the page; it leaves no show pending.
    form.SB_readcardClick();
    EXPECT_EQ(form.activePage(), MainPage::ReadCard);
    EXPECT_FALSE(form.manualShowPending());
    place(kCardA);
    EXPECT_EQ(view.texts.idNumber, "");

    // A press with no card on the reader is used up by the first empty poll.
    form.SB_readcardClick();
    EXPECT_TRUE(form.manualShowPending());
    poll(kPollNoCard);
    EXPECT_FALSE(form.manualShowPending());
    EXPECT_FALSE(form.manualSavePending());
    place(kCardA);
    EXPECT_EQ(view.texts.idNumber, "");
    EXPECT_TRUE(system.saved.empty()); // a card the operator never saw is not stored

    // A press with a card: shown and stored once.
    form.SB_readcardClick();
    place(kCardA);
    place(kCardA);
    EXPECT_EQ(view.texts.idNumber, kCardA);
    EXPECT_NE(view.statusMsg, "...读取信息成功..."); // no success text in manual mode
    EXPECT_EQ(system.saved, (std::vector<std::string>{kCardA}));
    // Once the pending store is used, the second read of the card stores nothing.
    EXPECT_FALSE(form.manualSavePending());
}

// ---- pages --------------------------------------------------------------------------------

TEST_F(MainForm, PageChangesSetThePageTexts) {
    start();
    form.SB_findClick();
    // The find page pauses reading and asks the hooks to open and list everything.
    EXPECT_FALSE(system.reading);
    EXPECT_EQ(hooks.prepared, 1);
    EXPECT_EQ(hooks.allRecords, 1);
    EXPECT_EQ(view.page, MainPage::Find);
    EXPECT_EQ(view.pageLabel, "查询页面");
    // The find page's settings line shows whether reads are stored.
    EXPECT_EQ(view.findConfig, "当前设置:存储当前读卡记录");
    EXPECT_TRUE(view.findConfigVisible);
    EXPECT_FALSE(view.statusVisible);
    EXPECT_FALSE(view.gifVisible);
    form.SB_findClick(); // no page change: no second list
    EXPECT_EQ(hooks.allRecords, 1);

    form.SB_configClick();
    EXPECT_EQ(view.pageLabel, "设置页面");
    EXPECT_EQ(view.findConfig, "参数配置若修改,请按确定保存。");
    EXPECT_EQ(view.testLines, (std::vector<std::string>{"请按“测试”按钮进行测试。"}));

    form.SB_readcardClick();
    // Going back to the read page resumes reading and restores the read-page panels.
    EXPECT_TRUE(system.reading);
    EXPECT_EQ(view.pageLabel, "读卡页面(自动读卡)");
    EXPECT_TRUE(view.statusVisible);
    EXPECT_FALSE(view.findConfigVisible);
    EXPECT_TRUE(view.gifVisible);
}

TEST_F(MainForm, TheHistoryRefreshArrivesOnEveryPage) {
    start();
    form.SB_configClick();
    // The refresh message lists all records even when the configuration page is up.
    form.WndProc(WM_REFRESHHISTORY, 0, 0);
    EXPECT_EQ(hooks.allRecords, 1);
}

TEST_F(MainForm, StoresCountWhileAnotherPageIsShown) {
    start();
    form.SB_configClick();
    place(kCardA);
    // readCounter rises with every store message on any page.
    EXPECT_EQ(form.readCounter(), 1);
    place(kCardB);
    EXPECT_EQ(form.readCounter(), 2);
    EXPECT_EQ(system.saved, (std::vector<std::string>{kCardA})); // only the first one off the page
}

// ---- configuration page ---------------------------------------------------------------------

TEST_F(MainForm, ConfigButtonLoadsTheControlsAndThePanels) {
    start({.save = false, .remain = true, .cyc = true, .keepTime = "30"});
    form.SB_configClick();
    // The controls show the stored settings: save off, keep on, cyc on, "30". Opening the page
    // pauses reading.
    EXPECT_EQ(view.controls, (ConfigControls{false, true, true, "30"}));
    EXPECT_TRUE(view.keepPanel);
    EXPECT_TRUE(view.delayPanel);
    EXPECT_FALSE(system.reading);

    // The delay panel follows the keep choice; with cyc off, the keep panel is greyed too.
    form.RB_NKeepClick();
    EXPECT_FALSE(view.delayPanel);
    form.RB_KeepClick();
    EXPECT_TRUE(view.delayPanel);
    form.RB_NCycClick();
    EXPECT_FALSE(view.keepPanel);
    EXPECT_FALSE(view.delayPanel);
    // keep is set before RB_CycClick so that the delay panel comes back with the keep panel.
    view.controls.keep = true;
    form.RB_CycClick();
    EXPECT_TRUE(view.keepPanel);
    EXPECT_TRUE(view.delayPanel);
}

// The greyed keep panel of manual reading shows the stored keep choice, so
// that leaving the page unchanged asks nothing and saves nothing.
TEST_F(MainForm, ManualModeGreysBothPanelsWithTheStoredKeepChoice) {
    start({.remain = true, .cyc = false});
    view.controls.keep = false; // the page's design value
    form.SB_configClick();
    EXPECT_FALSE(view.controls.cyc);
    EXPECT_TRUE(view.controls.keep);
    EXPECT_FALSE(view.keepPanel);
    EXPECT_FALSE(view.delayPanel);

    // OK, page changes and a return to the page find the controls equal to the stored settings.
    // Nothing is asked, told or written.
    form.SB_SureClick();
    form.SB_readcardClick();
    form.SB_configClick();
    form.SB_findClick();
    EXPECT_TRUE(view.questions.empty());
    EXPECT_TRUE(view.notices.empty());
    EXPECT_EQ(IniReadText("Sys", "RemainMsg", work.path() / "Quenda.ini"), "1");
}

TEST_F(MainForm, AnEmptyKeepTimeBlocksEveryPageButtonTheExitAndTheAboutBox) {
    start();
    form.SB_configClick();
    // An empty keep time, with its panel greyed, is the state each of the six calls below must
    // refuse.
    view.controls.delayText = "";
    view.delayPanel = false;

    form.SB_findClick();
    form.SB_readcardClick();
    form.SB_aboutClick();
    form.IMG_ExitClick();
    form.SB_SureClick();
    form.E_delaytimeExit();
    EXPECT_EQ(form.activePage(), MainPage::Config);
    // Each of the six calls gives the notice once. The page stays, the exit asks nothing, and the
    // about box stays shut.
    EXPECT_EQ(view.notices, std::vector<std::string>(6, "  自定义保留信息时间不能为空"));
    EXPECT_TRUE(view.questions.empty());
    EXPECT_EQ(view.aboutShown, 0);
    EXPECT_FALSE(system.terminateRequested);
    EXPECT_TRUE(view.delayPanel);
    // The delay panel is enabled again and focused, so the keep time can be entered.
    EXPECT_TRUE(view.delayFocused);
}

TEST_F(MainForm, LeavingChangedSettingsAsksAndSavesOnOk) {
    start();
    form.SB_configClick();
    // Texts are compared as they stand, so "0060" differs from the stored "60" and is saved
    // verbatim.
    view.controls = ConfigControls{false, true, false, "0060"}; // 0060 is no 60
    // answers is consumed in order, one per question: 1 accepts and 2 declines.
    view.answers = {1};
    form.SB_findClick();
    EXPECT_EQ(view.questions, (std::vector<std::string>{" 参数配置已修改,是否保存?"}));
    EXPECT_EQ(view.notices, (std::vector<std::string>{"参数配置修改成功."}));
    const fs::path ini = work.path() / "Quenda.ini";
    EXPECT_EQ(IniReadText("Sys", "SaveReadInfo", ini), "0");
    EXPECT_EQ(IniReadText("Sys", "RemainMsg", ini), "1");
    EXPECT_EQ(IniReadText("Sys", "CycRead", ini), "0");
    EXPECT_EQ(IniReadText("Sys", "e_CycTime", ini), "0060");
    EXPECT_FALSE(form.settings().CycRead);
    // The find page's line follows the newly saved setting.
    EXPECT_EQ(view.findConfig, "当前设置:不存储当前读卡记录");
}

TEST_F(MainForm, CancelKeepsTheStoredSettingsAndTheConfigButtonReloadsTheControls) {
    start();
    form.SB_configClick();
    view.controls.delayText = "15";
    view.answers = {2};
    form.SB_configClick(); // on the page already: asks, then reloads
    EXPECT_EQ(view.questions.size(), 1u);
    // After declining, the controls return to the stored "60" and Quenda.ini is not written.
    EXPECT_EQ(view.controls.delayText, "60");
    EXPECT_EQ(IniReadText("Sys", "e_CycTime", work.path() / "Quenda.ini"), "60");

    // Unchanged: leaving asks nothing, OK shows nothing.
    form.SB_SureClick();
    form.SB_readcardClick();
    EXPECT_EQ(view.questions.size(), 1u);
    EXPECT_TRUE(view.notices.empty());
}

TEST_F(MainForm, OkSavesOnlyWhatChanged) {
    start();
    form.SB_configClick();
    view.controls.save = false;
    form.SB_SureClick();
    EXPECT_EQ(view.notices, (std::vector<std::string>{"参数配置修改成功."}));
    EXPECT_TRUE(view.questions.empty());
    EXPECT_FALSE(form.settings().SaveReadInfo);
    // A second OK with nothing changed tells nothing more.
    form.SB_SureClick();
    EXPECT_EQ(view.notices.size(), 1u);
}

// Success is said only when Quenda.ini was written; otherwise the box says
// why, and the page shows the settings still in force.
TEST_F(MainForm, SettingsNotWrittenAreSaidSoAndThePageShowsThoseInForce) {
    start();
    form.SB_configClick();
    const ConfigControls inForce = view.controls;
    struct Case {
        const char *what;
        std::function<void()> arrange, undo;
        const char *reason;
    } cases[] = {
        {"a line break in the keep time", [&] { view.controls.delayText = "15\n[Sys]"; }, [] {}, mainText::kNotSavedLineBreak},
        {"its lock cannot be taken (a folder in the lock file's place)",
         [&] {
             view.controls.save = !inForce.save;
             // A folder in the lock file's place means the lock cannot be taken, and the file is
             // not written.
             std::filesystem::remove(work.path() / "Quenda.ini.lock");
             std::filesystem::create_directory(work.path() / "Quenda.ini.lock");
         },
         [&] { std::filesystem::remove(work.path() / "Quenda.ini.lock"); }, mainText::kNotSavedFile},
    };
    for (const Case &c : cases) {
        view.notices.clear();
        c.arrange();
        form.SB_SureClick();
        // Undo runs before the checks, so a failing ASSERT leaves no folder behind for the next
        // case.
        c.undo();
        ASSERT_EQ(view.notices.size(), 1u) << c.what;
        EXPECT_EQ(view.notices[0].rfind(mainText::kNotSaved, 0), 0u) << c.what;
        EXPECT_NE(view.notices[0].find(c.reason), std::string::npos) << c.what;
        // After either failure, the controls and the settings go back to those in force.
        EXPECT_EQ(view.controls, inForce) << c.what;
        EXPECT_EQ(form.settings().SaveReadInfo, inForce.save) << c.what;
    }
}

// A save that failed on a file that cannot be read either (a folder in
// Quenda.ini's place) changes nothing in force: neither the look for a
// change before it nor the reload after it takes the file's defaults.
TEST_F(MainForm, ASaveThatFailedChangesNothingInForce) {
    start({.save = true, .remain = true, .cyc = true, .keepTime = "30"});
    form.SB_configClick();
    const ConfigControls inForce = view.controls;
    ASSERT_EQ(inForce.delayText, "30");
    fs::remove(work.path() / "Quenda.ini");
    // A folder in Quenda.ini's place can be neither read nor written.
    fs::create_directory(work.path() / "Quenda.ini");
    view.controls.delayText = "45";
    view.answers = {1};
    form.SB_findClick();
    ASSERT_EQ(view.notices.size(), 1u);
    EXPECT_EQ(view.notices[0].rfind(mainText::kNotSaved, 0), 0u) << view.notices[0];
    // Every setting still holds its value from before the failed save, not a default.
    EXPECT_EQ(form.settings().e_CycTime, "30");
    EXPECT_TRUE(form.settings().RemainMsg);
    EXPECT_TRUE(form.settings().CycRead);
    EXPECT_TRUE(form.settings().SaveReadInfo);
    // The page goes on; back on the configuration page it shows the settings in force.
    form.SB_configClick();
    EXPECT_EQ(view.controls, inForce);
}

// ---- exit -----------------------------------------------------------------------------------

TEST_F(MainForm, ConfirmedExitEndsTheThreadWhichThenClosesTheForm) {
    start();
    view.answers = {1};
    form.IMG_ExitClick();
    EXPECT_EQ(view.questions, (std::vector<std::string>{"  是否确定退出?"}));
    // Exit asks, then asks the thread to end; the form waits for WM_THREADENDED before closing.
    EXPECT_TRUE(system.terminateRequested);
    EXPECT_FALSE(view.closed); // not before the thread has ended
    form.WndProc(WM_THREADENDED, 0, 0);
    EXPECT_TRUE(view.closed);
    // The thread-ended message also leaves no thread marked running.
    EXPECT_FALSE(system.threadRunning);
}

TEST_F(MainForm, DeclinedExitLeavesReadingPausedUntilTheReadButton) {
    start();
    view.answers = {2};
    form.IMG_ExitClick();
    EXPECT_FALSE(system.terminateRequested);
    EXPECT_FALSE(view.closed);
    // Declining the exit leaves reading paused, and only the read button resumes it.
    EXPECT_FALSE(system.reading);
    form.SB_readcardClick();
    EXPECT_TRUE(system.reading);
}

TEST_F(MainForm, ExitFromChangedSettingsAsksToSaveFirst) {
    start();
    form.SB_configClick();
    view.controls.cyc = false;
    view.answers = {1, 1};
    form.IMG_ExitClick();
    // The save question comes before the exit question, and the accepted save is written.
    EXPECT_EQ(view.questions, (std::vector<std::string>{" 参数配置已修改,是否保存?", "  是否确定退出?"}));
    EXPECT_EQ(IniReadText("Sys", "CycRead", work.path() / "Quenda.ini"), "0");
}

TEST_F(MainForm, TheWindowSystemsCloseAsksAsTheExitButtonDoes) {
    start();
    // Cancel: the program goes on, reading paused as after the exit button.
    view.answers = {2};
    // Declining returns false and the program goes on with reading paused.
    EXPECT_FALSE(form.FormCloseQuery());
    EXPECT_EQ(view.questions, (std::vector<std::string>{"  是否确定退出?"}));
    EXPECT_FALSE(system.terminateRequested);
    EXPECT_FALSE(system.reading);
    // OK: the thread ends first, and its end closes the form.
    view.answers = {1};
    // Even after OK, the close query returns false while the thread still has to end.
    EXPECT_FALSE(form.FormCloseQuery());
    EXPECT_TRUE(system.terminateRequested);
    EXPECT_FALSE(view.closed);
    // A second close while the thread ends asks nothing more.
    EXPECT_FALSE(form.FormCloseQuery());
    EXPECT_EQ(view.questions.size(), 2u);
    form.WndProc(WM_THREADENDED, 0, 0);
    EXPECT_TRUE(view.closed);
    // Once the thread has ended, the close query returns true.
    EXPECT_TRUE(form.FormCloseQuery());
}

TEST_F(MainForm, TheWindowSystemsCloseAsksToSaveChangedSettingsFirst) {
    start();
    form.SB_configClick();
    view.controls.cyc = false;
    // Both questions are declined: nothing is saved and the thread is not asked to end.
    view.answers = {2, 2};
    EXPECT_FALSE(form.FormCloseQuery());
    EXPECT_EQ(view.questions, (std::vector<std::string>{" 参数配置已修改,是否保存?", "  是否确定退出?"}));
    EXPECT_FALSE(system.terminateRequested);
}

TEST_F(MainForm, WithoutTheSdkTheWindowSystemsCloseClosesAtOnceAfterOk) {
    system.sdkOk = false;
    start();
    view.answers = {1};
    // Without the SDK there is no thread to wait for, so OK lets the close proceed at once.
    EXPECT_TRUE(form.FormCloseQuery());
    EXPECT_EQ(view.questions, (std::vector<std::string>{"  是否确定退出?"}));
    EXPECT_TRUE(form.EndSession());
}

TEST_F(MainForm, TheSessionsEndClosesWithoutAskingOnceTheThreadHasEnded) {
    start();
    // The session's end asks nothing. It returns false until the thread has ended, and true after.
    EXPECT_FALSE(form.EndSession());
    EXPECT_TRUE(view.questions.empty());
    EXPECT_TRUE(system.terminateRequested);
    form.WndProc(WM_THREADENDED, 0, 0);
    EXPECT_TRUE(view.closed);
    EXPECT_TRUE(form.EndSession());
}

using LogCapture = porvan::test::DeskLogCapture;

TEST_F(MainForm, WhenTheSdkFailsTheFormLogsWhyAndCloses) {
    LogCapture log;
    start();
    // sdkFailed is reset before the checks, so a failing check cannot leave it set for later
    // tests.
    sdkFailed = true;
    form.WndProc(WM_THREADENDED, 0, 0);
    sdkFailed = false;
    EXPECT_TRUE(view.closed);
    EXPECT_NE(log.text().find("reader SDK reports that it cannot work"), std::string::npos) << log.text();
}

TEST_F(MainForm, AnErrorInAHandlerIsLoggedAndStaysInside) {
    LogCapture log;
    start();
    system.historyFails = true;
    system.readerObject.record = makeCard(kCardA);
    // The history failure comes after the card is shown. The error is logged and not thrown out of
    // WndProc.
    EXPECT_NO_THROW(form.WndProc(WM_POLLRESULT, 0, kPollCardRead));
    EXPECT_EQ(view.texts.idNumber, kCardA); // what ran before the error stays
    EXPECT_NE(log.text().find("the history database is not open"), std::string::npos) << log.text();
}

// The read page's picture turns while auto reading goes on with a reader,
// and stands while none answers or another page is up.
TEST_F(MainForm, ThePictureTurnsOnlyWhileAReaderIsPolled) {
    start();
    EXPECT_TRUE(view.gifTurning);
    struct Step {
        const char *what;
        std::function<void()> act;
        bool turning;
    };
    // The picture stands with no reader and on the other pages. A reader seen while the
    // configuration page is up turns it only once the read page is back.
    const std::vector<Step> steps{
        {"no reader", [&] { poll(kPollNoReader); }, false},
        {"still none", [&] { poll(kPollNoReader); }, false},
        {"a reader, no card", [&] { poll(kPollNoCard); }, true},
        {"a card", [&] { place(kCardA); }, true},
        {"the reader gone", [&] { poll(kPollNoReader); }, false},
        {"the find page", [&] { form.SB_findClick(); }, false},
        {"back, no reader yet", [&] { form.SB_readcardClick(); }, false},
        {"the reader back", [&] { poll(kPollNoCard); }, true},
        {"the configuration page", [&] { form.SB_configClick(); }, false},
        {"a reader seen meanwhile", [&] { poll(kPollNoCard); }, false},
        {"back", [&] { form.SB_readcardClick(); }, true},
    };
    for (const Step &step : steps) {
        step.act();
        EXPECT_EQ(view.gifTurning, step.turning) << step.what;
    }
}

// ---- self test --------------------------------------------------------------------------------

TEST_F(MainForm, SelfTestWithoutAReaderMarksItsLineRed) {
    start();
    form.SB_configClick();
    // The no-reader poll is what the self test then reports.
    poll(kPollNoReader);
    form.sb_SimpleTest1Click();
    // The test button asks the thread for mode 0. The WM_SELFTEST that follows reports, closes the
    // port and asks for mode 1, back to reading.
    EXPECT_EQ(system.modes, (std::vector<int>{0}));
    form.WndProc(WM_SELFTEST, 0, 0);
    EXPECT_EQ(view.testLines,
              (std::vector<std::string>{"测试结果:", "调用结果：端口打开失败,未检测到读卡机具", ""}));
    EXPECT_EQ(view.redLines, (std::set<int>{1}));
    EXPECT_EQ(system.readerObject.calls, (std::vector<std::string>{"CloseComm"})); // as at every end
    EXPECT_EQ(system.modes, (std::vector<int>{0, 1}));
}

TEST_F(MainForm, SelfTestWithAReaderAndACard) {
    start();
    place(kCardA);
    form.SB_configClick();
    form.WndProc(WM_SELFTEST, 0, 0);
    EXPECT_EQ(view.testLines, (std::vector<std::string>{"测试结果:", "SAM卡号:05.01-20240101-0001234567-1234567890",
                                                        "IINSNDN号:20240101000123456789", "测试结果:检测成功"}));
    EXPECT_TRUE(view.redLines.empty());
    // With a reader and a card, the calls run in this order, and CloseComm comes last.
    EXPECT_EQ(system.readerObject.calls,
              (std::vector<std::string>{"InitComm(1001)", "GetSAMIDToStr(1001)", "Read_Content(5)", "Read_Content(1)",
                                        "CloseComm"}));
}

TEST_F(MainForm, SelfTestStopsAtTheFirstFailingStepAndStillCloses) {
    struct Case {
        const char *name;
        // samStatus 0x01 fails the first step, while the other cases pass it with 0x90. The red
        // line is the line of the failing step.
        int samStatus, cardNumberResult, readResult;
        std::vector<std::string> lines;
        int redLine;
    } cases[] = {
        {"SAM", 0x01, 1, 1,
         {"测试结果:", "SAM卡号:05.01-20240101-0001234567-1234567890调用结果：端口打开失败/端口尚未打开/端口号不合法", ""},
         1},
        {"card number", 0x90, -6, 1,
         {"测试结果:", "SAM卡号:05.01-20240101-0001234567-1234567890", "IINSNDN号:调用结果：设备连接错误", ""},
         2},
        {"card read", 0x90, 1, 0,
         {"测试结果:", "SAM卡号:05.01-20240101-0001234567-1234567890", "IINSNDN号:20240101000123456789",
          "调用结果：读卡错误", ""},
         3},
    };
    start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        system.readerObject.samStatus = c.samStatus;
        system.readerObject.cardNumberResult = c.cardNumberResult;
        // A card number is given only when its call reports 1, which the first and last cases use
        // as success.
        system.readerObject.cardNumber = c.cardNumberResult == 1 ? "20240101000123456789" : "";
        system.readerObject.readResult = c.readResult;
        system.readerObject.calls.clear();
        form.WndProc(WM_SELFTEST, 0, 0);
        EXPECT_EQ(view.testLines, c.lines);
        EXPECT_EQ(view.redLines, (std::set<int>{c.redLine}));
        // CloseComm ends every run, even when a step failed.
        EXPECT_EQ(system.readerObject.calls.back(), "CloseComm");
    }
}

// ---- update command ----------------------------------------------------------------------------

TEST_F(MainForm, UpdateCommandRaisesTheUpdaterOrStartsIt) {
    start();
    form.SB_updateClick();
    // With no updater window open, the updater program in the work folder is started, and its
    // settings file is created.
    EXPECT_EQ(view.started, (std::vector<fs::path>{work.path() / "Kalvet"}));
    EXPECT_TRUE(fs::exists(work.path() / "Kalvet.txt"));

    // With a window of that title open, it is raised instead of started.
    view.windows.insert("二代证阅读软件－自动升级程序");
    form.SB_updateClick();
    EXPECT_EQ(view.raised, (std::vector<std::string>{"二代证阅读软件－自动升级程序"}));

    // The program name in the settings file changes the window title searched for; started stays
    // at the one first start.
    work.write("Kalvet.txt", "[软件名称]\n软件名称=读卡王\n");
    view.windows.insert("读卡王－自动升级程序");
    form.SB_updateClick();
    EXPECT_EQ(view.raised.back(), "读卡王－自动升级程序");
    EXPECT_EQ(view.started.size(), 1u);
}

TEST_F(MainForm, ClockShowsTheDateTime) {
    start();
    // The clock can change after start-up; each TimernowTimer tick shows the current date and
    // time.
    setClock([] { return DateTime{2027, 1, 2, 3, 4, 5}; });
    form.TimernowTimer();
    EXPECT_EQ(view.clock, "2027-01-02 03:04:05");
}

} // namespace
