// The main dialog's logic through a window of plain state, with a real
// client over the reader simulator (pty), the fake HID readers and the test
// cloud peer on loopback.
// g++ 12 with the sanitizers warns falsely (maybe-uninitialized, inside
// std::function) while it compiles std::regex's pattern compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "CloudPeer.h"
#include "CrtRandom.h"
#include "FakeDialogView.h"
#include "FakeHidReader.h"
#include "OSUtil.h"
#include "ReaderSimulator.h"
#include "SamId.h"
#include "SessionResolver.h"
#include "VelcaroDlg.h"
#include "WideText.h"
#include "WorkFolder.h"
#include "ZNTLog.h"

using namespace std::chrono_literals;
using namespace znt::test;
using namespace velcaro;

namespace {

const std::wstring kCardRead = L"读卡成功!";
// A client key as an operator may type it: groups, lower case.
const std::wstring kTypedKey = L"00112233 44556677 8899aabb ccddeeff 00112233 44556677 8899AABB CCDDEEFF";
const std::string kKeyHex = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";

// Turns 64 hex digits into the 32 key bytes the simulator records.
std::array<std::uint8_t, 32> keyBytes(const std::string &hex) {
    std::array<std::uint8_t, 32> key{};
    hexStringToBytes(hex, key.data());
    return key;
}

// Polls every 5 ms and returns false once limit has passed with done still false. done runs at
// least once, even for a zero limit.
bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

using Control = FakeDialogView::Control;

class DialogTest : public ::testing::Test {
protected:
    // Writes Config.ini; the dialog reads it at initialisation.
    void config(const std::string &settings) { work.write("Config.ini", "[Setting]\r\n" + settings); }

    void init() { ASSERT_TRUE(initialise(dlg, work)); }

    // The client of a dialog lists and restarts readers only in the folder's
    // fixture tree, never the machine's own.
    static bool initialise(CVelcaroDlg &dialog, const WorkFolder &folder) {
        // The lambda captures folder by reference, so the folder must outlive the dialog that
        // keeps this setup.
        dialog.clientSetUp = [&folder](ZNTClient &client) {
            client.sysfsRoot = folder.sysRoot();
            client.devRoot = folder.devRoot();
            client.clientKeyFile = folder.keyFile();
            client.loadPause = 20ms;
        };
        return dialog.OnInitDialog();
    }

    // Dereferences agentClient without a check, so it is for use only after a successful init.
    ZNTClient &client() { return *dlg.agentClient; }
    Control &control(int id) { return view.controls.at(id); }
    bool shown(int id) { return view.controls.at(id).visible; }

    // Runs the 500 ms timer until the log window holds the text.
    bool tickUntilLogged(const std::wstring &text, std::chrono::milliseconds limit = 10s) {
        return waitUntil(
            [&] {
                // Each poll fires the timer once, which moves the agent's queued messages into the
                // log window while the agent runs.
                dlg.OnTimer(CVelcaroDlg::TIMER_ID);
                return view.log.contains(text);
            },
            limit);
    }

    SessionResolver names;  // no lookup leaves the machine
    WorkFolder work;
    FakeDialogView view;
    // Declared after view because the dialog keeps a reference to it. Members are destroyed in
    // reverse order, so the dialog goes first.
    CVelcaroDlg dlg{view};
};

// --- start-up

TEST_F(DialogTest, WithoutConfigTheClientRunsOnTheDefaultsAndNoRowShows) {
    init();
    EXPECT_EQ(view.title, L"Velcaro");
    ASSERT_EQ(view.menu.size(), 1u);
    EXPECT_EQ(view.menu[0].first, 0x0010u);
    EXPECT_EQ(view.menu[0].second, L"关于 Velcaro(&A)...");
    EXPECT_EQ(client().serverHost, "");
    EXPECT_EQ(client().serverPort, "");
    EXPECT_EQ(client().handler, dlg.agentHandler);
    // A count of 2: the dialog and its client each hold the handler.
    EXPECT_EQ(dlg.agentHandler.use_count(), 2);
    for (int id : KEY_ROW) EXPECT_FALSE(shown(id)) << id;
    for (int id : SAMID_ROW) EXPECT_FALSE(shown(id)) << id;
    EXPECT_EQ(view.controls.at(IDC_BUTTON_STARTSTOP).text, L"启动服务");
    EXPECT_TRUE(view.entries.empty());
    EXPECT_EQ(view.selected, -1);
}

TEST_F(DialogTest, OptionsChooseTheRows) {
    struct Case {
        const char *lickey, *samid;
        bool keyRow, samRow;
    } cases[] = {
        {"1", "0", true, true}, {"0", "1", false, true}, {"-1", "0", false, false},
        {"-1", "1", false, true}, {"0", "0", false, false}, {"2", "5", true, true},
    };
    // In these cases the key row shows for lickey 1 and 2, and the SAM row shows whenever the key
    // row does or samid is non-zero.
    for (const auto &c : cases) {
        config(std::string("lickey.option=") + c.lickey + "\r\nsamid.option=" + c.samid + "\r\n");
        FakeDialogView rows;
        // A new view and dialog for each case, because the rows are chosen only at initialisation.
        CVelcaroDlg dialog(rows);
        ASSERT_TRUE(initialise(dialog, work));
        for (int id : KEY_ROW) EXPECT_EQ(rows.controls.at(id).visible, c.keyRow) << c.lickey << "/" << c.samid;
        for (int id : SAMID_ROW) EXPECT_EQ(rows.controls.at(id).visible, c.samRow) << c.lickey << "/" << c.samid;
    }
}

TEST_F(DialogTest, SettingsComeFromTheWorkingDirectory) {
    // Key case and the spaces around '=' do not matter: "ZNTSVR.HOST = " still sets the host.
    config("ZNTSVR.HOST = 127.0.0.1\r\nzntsvr.port=40001\r\n");
    init();
    EXPECT_EQ(dlg.hostSetting, "127.0.0.1");
    EXPECT_EQ(client().serverHost, "127.0.0.1");
    EXPECT_EQ(client().serverPort, "40001");
    EXPECT_EQ(CVelcaroDlg::configFilePath(), work.path() / "Config.ini");

    // Another working directory reads another file, and logs there.
    WorkFolder other;
    // A lower-case section, LF line ends and an 80-character host. The host is cut to 63
    // characters, and the missing port stays empty.
    other.write("Config.ini", "[setting]\nzntsvr.host=" + std::string(80, 'h') + "\n");
    FakeDialogView otherView;
    CVelcaroDlg second(otherView);
    ASSERT_TRUE(initialise(second, other));
    EXPECT_EQ(second.agentClient->serverHost, std::string(63, 'h'));
    EXPECT_EQ(second.agentClient->serverPort, "");
    // Logging follows the folder of the dialog initialised last, so this line reaches other's log
    // and not work's.
    ZNT_INFO("line for the second folder");
    EXPECT_NE(other.read("logs/Velcaro.log").find("line for the second folder"), std::string::npos);
    EXPECT_EQ(work.read("logs/Velcaro.log").find("line for the second folder"), std::string::npos);
}

TEST_F(DialogTest, LogLinesCarryWhereTheyCameFrom) {
    init();
    ZNT_WARN("value {}", 7);
    std::string text = work.read("logs/Velcaro.log");
    // The line must carry a millisecond time stamp, the level, the calling function, the source
    // file with its line, and the thread id.
    std::regex line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[warning\] \[DialogTest_LogLinesCarryWhereTheyCameFrom_Test::TestBody\]\[dialog_logic_test\.cpp:\d+\] \[thread \d+\] value 7)");
    EXPECT_TRUE(std::regex_search(text, line)) << text;
    EXPECT_EQ(spdlog::default_logger()->name(), "multi_sink");
    EXPECT_EQ(spdlog::default_logger()->flush_level(), spdlog::level::info);
}

TEST_F(DialogTest, ALogFolderThatCannotBeMadeIsReportedInTheDialog) {
    // A file named logs blocks the log folder. The dialog reports this as its only log line,
    // naming the log path, and the client is still made.
    work.write("logs", "a file where the folder should be");
    init();
    ASSERT_EQ(view.log.lines().size(), 1u);
    EXPECT_TRUE(view.log.contains(L"logs/Velcaro.log")) << view.log.text;
    ZNT_ERROR("goes nowhere");  // the core still logs without a file
    ASSERT_NE(dlg.agentClient, nullptr);
    EXPECT_EQ(spdlog::default_logger()->name(), "multi_sink");
}

TEST_F(DialogTest, AboutBoxOpensForTheAboutCommandWhateverItsLowBits) {
    init();
    // Every command from 0x0010 to 0x001F opens the box, 16 in all; the four commands below open
    // none.
    for (unsigned command = 0x0010; command <= 0x001F; ++command) dlg.OnSysCommand(command);
    EXPECT_EQ(view.aboutBoxes, 16);
    for (unsigned command : {0x0000u, 0x0020u, 0xF060u, 0xF020u}) dlg.OnSysCommand(command);
    EXPECT_EQ(view.aboutBoxes, 16);
}

// --- log window

TEST_F(DialogTest, LogLinesAreTimeStamped) {
    init();
    dlg.appendLog(L"读卡成功!");
    dlg.appendLog(L"");
    dlg.appendLog(std::string("narrow 文本"));
    auto lines = view.log.lines();
    ASSERT_EQ(lines.size(), 3u);
    std::wregex stamp(LR"(\d\d:\d\d:\d\d )");
    // Each line starts with hh:mm:ss and a space, 9 characters in all, so an empty message leaves
    // just those 9.
    for (const auto &line : lines) EXPECT_TRUE(std::regex_match(line.substr(0, 9), stamp)) << line;
    EXPECT_EQ(lines[0].substr(9), L"读卡成功!");
    EXPECT_EQ(lines[1].size(), 9u);
    EXPECT_EQ(lines[2].substr(9), L"narrow 文本");
    EXPECT_EQ(view.log.text.substr(view.log.text.size() - 2), L"\r\n");
    EXPECT_TRUE(view.log.focused);
    EXPECT_EQ(view.log.scrolled, 4);
}

TEST_F(DialogTest, LogWindowKeepsTheNewestThousandLines) {
    init();
    // 1005 messages follow one typed line. The window keeps the newest 1000 messages, 5 to 1004,
    // and never goes over 1001 lines.
    view.log.text = L"typed by the operator\r\n";
    for (int i = 0; i < 1005; ++i) {
        dlg.appendLog(std::to_wstring(i));
        ASSERT_LE(view.log.lineCount(), 1001) << i;
    }
    auto messages = view.log.messages();
    ASSERT_EQ(messages.size(), 1000u);
    EXPECT_EQ(messages.front(), L"5");
    EXPECT_EQ(messages.back(), L"1004");
}

TEST_F(DialogTest, QueuedMessagesShowOnlyWhileTheAgentRuns) {
    init();
    // Queued while idle, the message does not reach the window and stays in the handler's queue.
    dlg.agentHandler->onAgentMessage(-1, "queued while idle");
    dlg.OnTimer(CVelcaroDlg::TIMER_ID);
    EXPECT_TRUE(view.log.text.empty());
    EXPECT_EQ(dlg.agentHandler->messages.size(), 1u);
}

// --- checks before anything reaches a reader

TEST_F(DialogTest, CommandsWithoutAPortAskForOne) {
    init();
    // Without a port, all three commands show the same box and none of them starts the agent
    // thread.
    dlg.OnBnClickedStartStop();
    dlg.OnBnClickedUpdateKey();
    dlg.OnBnClickedUpdateSamId();
    ASSERT_EQ(view.boxes.size(), 3u);
    for (const auto &box : view.boxes) EXPECT_EQ(box, L"请选择读卡设备端口");
    EXPECT_FALSE(client().agentThread.joinable());
    EXPECT_EQ(control(IDC_BUTTON_STARTSTOP).text, L"启动服务");
    EXPECT_FALSE(dlg.started());
}

TEST_F(DialogTest, TxvHidIsRefusedForReading) {
    FakeHidReader txv(0x0483, 0x5751);
    init();
    ASSERT_EQ(view.entries, std::vector<std::wstring>{L"TXV-HID"});
    ASSERT_EQ(view.selected, 0);
    dlg.OnBnClickedStartStop();
    // The refusal goes to the log rather than a box. Refresh stays enabled and no timer is set, so
    // the dialog stays idle.
    EXPECT_EQ(view.log.messages(), std::vector<std::wstring>{L"TXV-HID端口只作为更新写入密钥，不可用于读卡工作状态！"});
    EXPECT_FALSE(client().agentThread.joinable());
    EXPECT_EQ(control(IDC_BUTTON_STARTSTOP).text, L"启动服务");
    EXPECT_TRUE(control(IDC_BUTTON_REFRESH).enabled);
    EXPECT_TRUE(view.timers.empty());
}

TEST_F(DialogTest, APortSettingOutsideTheRangeIsShownAndNotStarted) {
    struct Case {
        const char *port;
        bool refused;
    } cases[] = {
        {"99999", true}, {"0", true}, {"65536", true}, {"-1", true}, {"-", false},
        {"0000000000000000031898", false}, {"100000000000000000000", true},
        {"1", false}, {"65535", false}, {"+40001", false}, {"", false}, {"cloudport", false},
    };
    // Leading zeros and a plus sign still parse in range. 0, negatives and anything over 65535,
    // even 21 digits, are refused. Empty, "-" and non-numeric texts are not refused by this check.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.port);
        config(std::string("zntsvr.port=") + c.port + "\r\n");
        FakeDialogView window;
        CVelcaroDlg dialog(window);
        ASSERT_TRUE(initialise(dialog, work));
        EXPECT_EQ(dialog.portSettingRefused(), c.refused);
        // The error quotes the setting as written, for example 99999.
        const std::wstring error = L"Config.ini 中的服务器端口 zntsvr.port = " + widen(c.port) +
                                   L" 不合法, 端口应为 1 到 65535, 读卡服务不能启动";
        EXPECT_EQ(window.log.messages(), c.refused ? std::vector<std::wstring>{error} : std::vector<std::wstring>{});
    }

    // Start with a reader at hand: the error again, and no agent.
    FakeHidReader raz(0x0400, 0x9665);
    config("zntsvr.port=99999\r\n");
    init();
    ASSERT_EQ(view.entries, std::vector<std::wstring>{L"RAZ-HID"});
    dlg.OnBnClickedStartStop();
    // The start repeats the error from initialisation, which gives two equal lines, and never
    // opens the reader.
    EXPECT_EQ(view.log.messages().size(), 2u);
    EXPECT_EQ(view.log.messages().back(), view.log.messages().front());
    EXPECT_FALSE(client().agentThread.joinable());
    EXPECT_FALSE(dlg.started());
    EXPECT_EQ(control(IDC_BUTTON_STARTSTOP).text, L"启动服务");
    EXPECT_TRUE(view.timers.empty());
    EXPECT_EQ(raz.openCalls(), 0);
}

TEST_F(DialogTest, MalformedKeysAndSamIdsAreRefused) {
    FakeHidReader txv(0x0483, 0x5751);
    config("lickey.option=1\r\n");
    init();
    // The keys are 63 digits, 63 digits plus a non-hex letter, 65 digits, and 64 characters whose
    // last two are non-ASCII.
    std::wstring badKeys[] = {
        std::wstring(63, L'a'),
        std::wstring(63, L'a') + L"g",
        std::wstring(65, L'a'),
        std::wstring(62, L'a') + L"一二",
    };
    control(IDC_CHECK_UPDATEKEY).check = 1;
    for (const auto &key : badKeys) {
        view.log.text.clear();
        control(IDC_EDIT_KEY).text = key;
        dlg.OnBnClickedStartStop();  // the key is checked before the port
        dlg.OnBnClickedUpdateKey();
        // Both commands give the same line, and the key text itself never appears in the log.
        EXPECT_EQ(view.log.messages(), (std::vector<std::wstring>{L"更新密钥格式不合法", L"更新密钥格式不合法"})) << key;
        EXPECT_EQ(view.log.text.find(key), std::wstring::npos);
    }
    // Each id is bad in one field: kind 05.04, 29 February (refused although 2020 is a leap year),
    // a first number of 4294967296, which is one over the 32-bit maximum, a 7-digit date, and
    // empty text.
    std::wstring badSamIds[] = {L"05.04-20190812-0000000001-0305419896", L"05.01-20200229-0000000001-0305419896",
                                L"05.01-20190812-4294967296-0305419896", L"05.01-2019081-0000000001-0305419896", L""};
    for (const auto &samId : badSamIds) {
        view.log.text.clear();
        control(IDC_EDIT_SAMID).text = samId;
        dlg.OnBnClickedUpdateSamId();
        EXPECT_EQ(view.log.messages(), std::vector<std::wstring>{L"更新SAMID格式不合法"}) << samId;
    }
    EXPECT_FALSE(client().agentThread.joinable());
    EXPECT_EQ(txv.openCalls(), 0) << "nothing reached the reader";
}

// --- SAM id texts

TEST_F(DialogTest, GeneratedSamIdsAreValid) {
    config("samid.option=1\r\n");
    init();
    // Kind 03 or 13, year 2012 to 2020, a valid month and day, then two 10-digit numbers.
    std::regex form(R"(05\.(03|13)-20(1[2-9]|20)(0[1-9]|1[0-2])(0[1-9]|[12]\d|3[01])-\d{10}-\d{10})");
    bool kind3 = false, kind13 = false;
    for (int i = 0; i < 300; ++i) {
        dlg.OnBnClickedGenerateSamId();
        std::string text = wstringToString(control(IDC_EDIT_SAMID).text);
        ASSERT_TRUE(std::regex_match(text, form)) << text;
        std::uint8_t info[16];
        // Every generated text must also convert into the 16-byte SAM info.
        ASSERT_TRUE(samIdToSamInfo(text, info, 16)) << text;
        (text.compare(3, 2, "03") == 0 ? kind3 : kind13) = true;
    }
    // 300 draws must produce both kinds.
    EXPECT_TRUE(kind3 && kind13);

    // The draws come from the UI thread's runtime generator, in order.
    znt::crtSrand(1);
    dlg.OnBnClickedGenerateSamId();
    std::wstring first = control(IDC_EDIT_SAMID).text;
    // The same seed gives the same id, so the id depends only on the runtime generator's state.
    znt::crtSrand(1);
    dlg.OnBnClickedGenerateSamId();
    EXPECT_EQ(control(IDC_EDIT_SAMID).text, first);
}

// Each generated id against the runtime generator's draws for that seed, in
// their order: kind by the table, year, month, day within the month's
// common-year length, then a, b, c and d. Over the seeds every kind entry
// and every month, December with its 31st, come up.
TEST_F(DialogTest, GeneratedSamIdsFollowTheDraws) {
    config("samid.option=1\r\n");
    init();
    // draw[0] % 12 picks from this table, in which 3 appears eight times and 13 four times.
    const int kinds[12] = {3, 3, 13, 3, 3, 13, 3, 13, 3, 3, 13, 3};
    // Common-year month lengths, with February always 28 days.
    const unsigned monthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    std::set<int> kindEntries, months, years;
    std::set<std::pair<int, unsigned>> lastDays;
    for (std::uint32_t seed = 1; seed <= 3000; ++seed) {
        znt::crtSrand(seed);
        unsigned draw[8];
        // Eight draws per seed: kind, year, month and day, then four draws for the two numbers.
        // For example, draw[1] = 5 gives 2017, draw[2] = 1 gives February, and draw[3] = 30 gives
        // day 30 % 28 + 1 = 3.
        for (unsigned &d : draw) d = static_cast<unsigned>(znt::crtRand());
        const int month = static_cast<int>(draw[2] % 12);
        const unsigned day = draw[3] % monthDays[month] + 1;
        const unsigned date = (2012 + draw[1] % 9) * 10000 + static_cast<unsigned>(month + 1) * 100 + day;
        char expected[64];
        // The first number is draw[4] * 65536 + draw[6], and the second is draw[5] * 65536 +
        // draw[7], each printed as 10 digits.
        std::snprintf(expected, sizeof expected, "05.%02d-%u-%010u-%010u", kinds[draw[0] % 12], date,
                      draw[4] * 65536 + draw[6], draw[5] * 65536 + draw[7]);
        znt::crtSrand(seed);
        dlg.OnBnClickedGenerateSamId();
        ASSERT_EQ(wstringToString(control(IDC_EDIT_SAMID).text), expected) << "seed " << seed;
        kindEntries.insert(static_cast<int>(draw[0] % 12));
        months.insert(month);
        years.insert(static_cast<int>(draw[1] % 9));
        // Records a month's last day only when it is drawn, so the checks below show that day %
        // length + 1 reaches the month's end.
        if (day == monthDays[month]) lastDays.insert({month, day});
    }
    EXPECT_EQ(kindEntries.size(), 12u);
    EXPECT_EQ(months.size(), 12u);
    EXPECT_EQ(years.size(), 9u);
    EXPECT_TRUE(lastDays.count({11, 31})) << "31 December drawn";
    EXPECT_TRUE(lastDays.count({1, 28})) << "28 February drawn";
}

TEST_F(DialogTest, NextSamIdStepsTheFirstNumber) {
    config("samid.option=1\r\n");
    init();
    // Spaces inside and after the text are dropped. The first number steps from 9 to 10 and keeps
    // its 10 digits, while the last 10 digits are checked only for form.
    control(IDC_EDIT_SAMID).text = L"05.01-20190812- 0000000009-0305419896 ";
    dlg.OnBnClickedNextSamId();
    std::wstring next = control(IDC_EDIT_SAMID).text;
    ASSERT_EQ(next.size(), 36u);
    EXPECT_EQ(next.substr(0, 26), L"05.01-20190812-0000000010-");
    EXPECT_TRUE(std::regex_match(wstringToString(next.substr(26)), std::regex(R"(\d{10})")));
    EXPECT_TRUE(view.log.text.empty());

    // A 9-digit first number is refused, but the box is still rewritten without the space.
    control(IDC_EDIT_SAMID).text = L"05.01-20190812-000000009 -0305419896";
    dlg.OnBnClickedNextSamId();
    EXPECT_EQ(view.log.messages(), std::vector<std::wstring>{L"SAMID格式不合法"});
    EXPECT_EQ(control(IDC_EDIT_SAMID).text, L"05.01-20190812-000000009-0305419896");
}

// --- with readers

class ReaderDialogTest : public DialogTest {
protected:
    // ttyUSB0 is a silent simulator and ttyUSB1 the answering one, so the probe must pass over the
    // first. The config points the client at the loopback cloud peer.
    ReaderDialogTest() {
        config("zntsvr.host=127.0.0.1\r\nzntsvr.port=" + peer.portText() + "\r\nlickey.option=1\r\n");
        mute.model().setSilent(true);
        work.addSerialPort("ttyUSB0", mute.path());
        work.addSerialPort("ttyUSB1", sim.path());
        sim.model().setSerialNumber("TXC0DIALOG01");
    }

    std::wstring simPort() const { return widen(work.devRoot() + "/ttyUSB1"); }

    // Initialises the dialog; fails (run it under ASSERT_NO_FATAL_FAILURE)
    // unless the probe found the simulator and selected it, so that no test
    // goes on without a port as if it had one.
    void init() {
        DialogTest::init();
        ASSERT_FALSE(view.entries.empty()) << "the simulator did not answer the probe";
        ASSERT_EQ(view.entries.front(), simPort());
        ASSERT_EQ(view.selected, 0);
    }

    void playCard(std::vector<Bytes> payloads = {{0x01, 0x02, 0x03}, {0x04}}) {
        CardRead read;
        read.payloads = std::move(payloads);
        read.afterPara = 0x22;  // once the relay loop has begun: a card comes
        read.startDelayMs = 100;  // later than the reader's last reply
        sim.model().playCardRead(read);
    }

    // The controls of the started state, or of the idle state after a stop.
    void expectState(bool started) {
        EXPECT_EQ(dlg.started(), started);
        EXPECT_EQ(control(IDC_EDIT_RUNSTATE).text, started ? L"读卡服务运行中..." : L"读卡服务已停止");
        EXPECT_EQ(control(IDC_BUTTON_STARTSTOP).text, started ? L"停止服务" : L"启动服务");
        for (int id : {IDC_BUTTON_REFRESH, IDC_BUTTON_UPDATEKEY, IDC_COMBO_PORT, IDC_CHECK_UPDATEKEY, IDC_EDIT_KEY,
                       IDC_BUTTON_UPDATESAMID, IDC_EDIT_SAMID})
            EXPECT_EQ(control(id).enabled, !started) << id;
        EXPECT_EQ(shown(IDC_BUTTON_GENSAMID), !started);
        EXPECT_EQ(shown(IDC_BUTTON_NEXTSAMID), !started);
        // Timer 1 runs at 500 ms while the agent is started, and no timer runs when idle.
        const std::map<int, int> timers = started ? std::map<int, int>{{1, 500}} : std::map<int, int>{};
        EXPECT_EQ(view.timers, timers);
    }
    void expectStarted() { expectState(true); }
    void expectIdle() { expectState(false); }

    void stopAndWait() {
        dlg.OnBnClickedStartStop();
        // Stop only asks the agent to end, and this waits until it has.
        ASSERT_TRUE(waitUntil([&] { return !client().running; }));
    }

    // Counts the commands the simulator received with these two codes.
    std::size_t keyWrites() { return sim.model().commandCount(0x10, 0x20); }

    // A test that failed half-way may leave its agent running: it ends here,
    // while its reader and cloud peer still exist (they go before the dialog).
    void TearDown() override { dlg.agentClient.reset(); }

    CloudPeer peer;
    ReaderSimulator sim, mute;
};

TEST_F(ReaderDialogTest, RefreshListsTheAnsweringPortsThenTheHidReaders) {
    FakeHidReader raz(0x0400, 0x9665), txv(0x0483, 0x5751);
    ASSERT_NO_FATAL_FAILURE(init());
    EXPECT_EQ(view.entries, (std::vector<std::wstring>{simPort(), L"RAZ-HID", L"TXV-HID"}));
    EXPECT_EQ(view.selected, 0);
    EXPECT_FALSE(mute.model().hostBytes().empty()) << "the silent port was probed";

    // Refresh again without the HID readers, and with a reader that no
    // longer answers.
    raz.setPresent(false);
    txv.unplug();
    sim.model().setSilent(true);
    // With nothing answering, the list empties and the selection resets to -1, so a start then
    // asks for a port.
    dlg.OnBnClickedRefreshDevices();
    EXPECT_TRUE(view.entries.empty());
    EXPECT_EQ(view.selected, -1);
    dlg.OnBnClickedStartStop();
    EXPECT_EQ(view.boxes, std::vector<std::wstring>{L"请选择读卡设备端口"});
}

TEST_F(ReaderDialogTest, StartShowsACardReadThenStops) {
    ASSERT_NO_FATAL_FAILURE(init());
    ASSERT_EQ(view.entries, std::vector<std::wstring>{simPort()});
    playCard();
    dlg.OnBnClickedStartStop();
    expectStarted();
    // On failure, the log file is printed too, to show the agent's side.
    ASSERT_TRUE(tickUntilLogged(kCardRead)) << view.log.text << "\n" << work.read("logs/Velcaro.log");
    EXPECT_EQ(control(IDC_EDIT_DEVICEID).text, L"TXC0DIALOG01");
    EXPECT_TRUE(view.log.contains(L"load RAZ-UART [" + simPort() + L"] device SUCC!"));
    EXPECT_TRUE(view.log.contains(L"Firm version : TXV-R5 V2.01"));
    EXPECT_EQ(peer.frames().size(), 2u);
    EXPECT_EQ(client().uartPort, wstringToString(simPort()));
    EXPECT_EQ(client().baud, 921600);
    EXPECT_EQ(client().updateKeyHex, "") << "the key box was not ticked";

    stopAndWait();
    expectIdle();

    // What the agent queues after the stop shows after the next start.
    dlg.agentHandler->onAgentMessage(0, "after the stop");
    dlg.OnTimer(CVelcaroDlg::TIMER_ID);
    EXPECT_FALSE(view.log.contains(L"after the stop"));
    dlg.OnBnClickedStartStop();
    expectStarted();
    EXPECT_TRUE(tickUntilLogged(L"after the stop"));
    stopAndWait();
}

TEST_F(ReaderDialogTest, StartWithTheKeyBoxWritesTheKeyAtEachDeviceCycle) {
    ASSERT_NO_FATAL_FAILURE(init());
    control(IDC_CHECK_UPDATEKEY).check = 1;
    control(IDC_EDIT_KEY).text = kTypedKey;
    dlg.OnBnClickedStartStop();
    expectStarted();
    EXPECT_EQ(client().updateKeyHex, wstringToString(dlg.keyText));
    EXPECT_EQ(control(IDC_EDIT_KEY).text.find(L' '), std::wstring::npos) << "shown without spaces";
    ASSERT_TRUE(tickUntilLogged(L"更新密钥成功"));
    EXPECT_EQ(sim.model().clientKeyWritten(), keyBytes(kKeyHex));
    stopAndWait();

    // Ticked with an empty key: the agent starts and writes no key.
    control(IDC_EDIT_KEY).text.clear();
    sim.model().clearRecords();
    dlg.OnBnClickedStartStop();
    expectStarted();
    // Waits for the firmware line so that the device cycle has run before the key writes are
    // counted.
    ASSERT_TRUE(tickUntilLogged(L"Firm version", 10s));
    EXPECT_EQ(client().updateKeyHex, "");
    stopAndWait();
    EXPECT_EQ(keyWrites(), 0u);
}

TEST_F(ReaderDialogTest, UpdateKeyWritesIntoTheChosenReader) {
    ASSERT_NO_FATAL_FAILURE(init());
    control(IDC_EDIT_KEY).text = kTypedKey;
    dlg.OnBnClickedUpdateKey();
    EXPECT_EQ(view.log.messages(),
              (std::vector<std::wstring>{L"打开" + simPort() + L"设备, 固件版本 : TXV-R5 V2.01", L"更新密钥成功"}));
    EXPECT_EQ(control(IDC_EDIT_DEVICEID).text, L"TXC0DIALOG01");
    EXPECT_EQ(sim.model().clientKeyWritten(), keyBytes(kKeyHex));
    EXPECT_FALSE(client().agentThread.joinable()) << "no agent was started";

    // The key is a secret: neither the dialog nor the log file shows it.
    std::string file = work.read("logs/Velcaro.log");
    // Searches both the log file and the window for the key's first 32 digits and for its first
    // 16.
    for (const std::string &half : {kKeyHex.substr(0, 32), std::string("0011223344556677")}) {
        EXPECT_EQ(file.find(half), std::string::npos);
        EXPECT_FALSE(view.log.contains(widen(half)));
    }
}

TEST_F(ReaderDialogTest, UpdateSamIdWritesAGeneratedId) {
    ASSERT_NO_FATAL_FAILURE(init());
    dlg.OnBnClickedGenerateSamId();
    const std::string samId = wstringToString(control(IDC_EDIT_SAMID).text);
    dlg.OnBnClickedUpdateSamId();
    EXPECT_EQ(view.log.messages(),
              (std::vector<std::wstring>{L"打开" + simPort() + L"设备, 固件版本 : TXV-R5 V2.01", L"更新SAMID成功"}));
    std::uint8_t expected[16];
    ASSERT_TRUE(samIdToSamInfo(samId, expected, 16));
    // The stored 16 bytes must equal the converted id and convert back to the same text.
    Block16 stored = sim.model().samInfo();
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), expected)) << samId;
    EXPECT_EQ(samInfoToSamId(stored.data()), samId);
}

TEST_F(ReaderDialogTest, AReaderThatDoesNotOpenFailsTheWrite) {
    ASSERT_NO_FATAL_FAILURE(init());
    // The port goes away (its node with it: a freed pty may soon belong to
    // another test).
    std::filesystem::remove(work.devRoot() + "/ttyUSB1");
    sim.unplug();
    control(IDC_EDIT_KEY).text = kTypedKey;
    dlg.OnBnClickedUpdateKey();
    control(IDC_EDIT_SAMID).text = L"05.01-20190812-0000000001-0305419896";
    dlg.OnBnClickedUpdateSamId();
    // Each write logs the open failure first, then its own failure line.
    EXPECT_EQ(view.log.messages(), (std::vector<std::wstring>{L"打开" + simPort() + L"设备失败", L"更新密钥失败",
                                                              L"打开" + simPort() + L"设备失败", L"更新SAMID失败"}));
}

TEST_F(ReaderDialogTest, AWriteFailureIsReported) {
    ASSERT_NO_FATAL_FAILURE(init());
    ReplyOverride refuse;
    // The reply to command 0x20 is overridden with sw3 = 1, and that must count as a failed key
    // write.
    refuse.sw3 = 0x01;
    sim.model().overrideReply(0x20, refuse);
    control(IDC_EDIT_KEY).text = kTypedKey;
    dlg.OnBnClickedUpdateKey();
    EXPECT_EQ(view.log.lastMessage(), L"更新密钥失败");
}

// The key is a secret: a reader that does not answer the key command gets
// no line in the log that shows what was sent to it.
TEST_F(ReaderDialogTest, AKeyTheReaderDoesNotAnswerIsNotLogged) {
    ASSERT_NO_FATAL_FAILURE(init());
    ReplyOverride silent;
    silent.silent = true;
    sim.model().overrideReply(0x20, silent);
    control(IDC_EDIT_KEY).text = kTypedKey;
    dlg.OnBnClickedUpdateKey();
    EXPECT_EQ(view.log.lastMessage(), L"更新密钥失败");
    ASSERT_TRUE(sim.model().clientKeyWritten().has_value()) << "the key went to the reader";
    const std::string file = work.read("logs/Velcaro.log");
    // Neither the spaced dump nor the plain hex of the key's first 12 bytes may be in the file.
    for (const char *part : {"00 11 22 33 44 55 66 77 88 99 aa bb", "00112233445566778899AABB"})
        EXPECT_EQ(file.find(part), std::string::npos) << file;
}

// Stop leaves the agent ending on its own; an update clicked meanwhile must
// not start it again behind the idle dialog.
TEST_F(ReaderDialogTest, UpdateWhileTheStoppedAgentStillEndsStartsNoAgent) {
    ASSERT_NO_FATAL_FAILURE(init());
    dlg.OnBnClickedStartStop();
    // Waits for the relay loop, so the agent is busy when stop is clicked.
    ASSERT_TRUE(waitUntil([&] { return sim.model().commandCount(0x10, 0x22) > 0; })) << "relay loop reached";
    dlg.OnBnClickedStartStop();
    expectIdle();
    control(IDC_EDIT_KEY).text = kTypedKey;
    // Sampled before the update. If the agent had already ended, the checks still run, but the
    // test is skipped at the end because it could not show this case.
    const bool stillRunning = client().running;
    dlg.OnBnClickedUpdateKey();
    EXPECT_EQ(view.log.lastMessage(), L"更新密钥成功");
    EXPECT_EQ(sim.model().clientKeyWritten(), keyBytes(kKeyHex));
    // Gives an agent that was wrongly restarted time to show as running.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(client().running);
    EXPECT_FALSE(client().agentThread.joinable());
    expectIdle();
    if (!stillRunning) GTEST_SKIP() << "the agent had already ended before the update";
}

// In the started state an update stops the agent, writes and starts it again;
// the restarted agent must not write the key of the start over the new one.
TEST_F(ReaderDialogTest, UpdateKeyWhileStartedRestartsWithoutTheOldKey) {
    ASSERT_NO_FATAL_FAILURE(init());
    // 64 'A's, whose bytes differ from kTypedKey's, so the later check can tell the two keys
    // apart.
    const std::string oldKey(64, 'A');
    control(IDC_CHECK_UPDATEKEY).check = 1;
    control(IDC_EDIT_KEY).text = widen(oldKey);
    dlg.OnBnClickedStartStop();
    ASSERT_TRUE(tickUntilLogged(L"更新密钥成功"));
    ASSERT_EQ(sim.model().clientKeyWritten(), keyBytes(oldKey));

    control(IDC_EDIT_KEY).text = kTypedKey;  // the command reads the controls
    dlg.OnBnClickedUpdateKey();
    EXPECT_EQ(view.log.lastMessage(), L"更新密钥成功");
    EXPECT_TRUE(client().running || client().agentThread.joinable()) << "started again";
    expectStarted();
    // Wait for the restarted agent's device cycle to begin.
    const std::size_t cycles = sim.model().commandCount(0x10, 0x22);
    // A new command with these codes marks the restarted agent's cycle, and any rewrite of the old
    // key would have shown by then.
    ASSERT_TRUE(waitUntil([&] { return sim.model().commandCount(0x10, 0x22) > cycles; }));
    EXPECT_EQ(sim.model().clientKeyWritten(), keyBytes(kKeyHex));
    // Two writes, the start's old key and the update's new one. updateKeyHex is cleared, so the
    // restart writes no key.
    EXPECT_EQ(keyWrites(), 2u);
    EXPECT_EQ(client().updateKeyHex, "");
    stopAndWait();
}

} // namespace
