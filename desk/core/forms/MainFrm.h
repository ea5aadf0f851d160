// TmainForm: the desk program's main form in plain C++. Start-up, the page
// buttons and their guards, the window messages of the polling thread, the
// read page, the configuration page, the self test, the exit and the clock.
// The widgets (MainFormWidget) only show what it says through MainFormView
// and call its handlers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CardRecord.h"
#include "DeskSystem.h"
#include "HistoryPageHooks.h"
#include "iniunit.h"
#include "uPublic.h"

namespace porvan {

class HistoryJob;
class HistoryWorker;

enum class MainPage { ReadCard, Find, Config };
// The notebook's page names: "readcard", "find", "config".
const char *pageName(MainPage page);

// The texts of the main form.
namespace mainText {
inline constexpr const char *kApplicationTitle = "二代证阅读软件";
inline constexpr const char *kFormCaption = "第二代居民身份证阅读软件";
inline constexpr const char *kTitleName = "第二代居民身份证阅读软件";
inline constexpr const char *kPageReadAuto = "读卡页面(自动读卡)";
inline constexpr const char *kPageReadManual = "读卡页面(手工读卡)";
inline constexpr const char *kPageFind = "查询页面";
inline constexpr const char *kPageConfig = "设置页面";
inline constexpr const char *kInitOk = "初始化成功";
inline constexpr const char *kNoReader = "...未检测到读卡机具...";
inline constexpr const char *kPortOpenFailed = "端口打开失败";
inline constexpr const char *kPlaceAgain = "...请重新放置身份证...";
inline constexpr const char *kReadOk = "...读取信息成功...";
inline constexpr const char *kFindStore = "当前设置:存储当前读卡记录";
inline constexpr const char *kFindNoStore = "当前设置:不存储当前读卡记录";
inline constexpr const char *kConfigHint = "参数配置若修改,请按确定保存。";
inline constexpr const char *kTestPrompt = "请按“测试”按钮进行测试。";
inline constexpr const char *kAskExit = "  是否确定退出?";
inline constexpr const char *kExpired = " 该身份证已过期!";
inline constexpr const char *kSameCard = "此卡已经阅读,请读取下一张";
inline constexpr const char *kBetween = "____";
inline constexpr const char *kDelayEmpty = "  自定义保留信息时间不能为空";
inline constexpr const char *kAskSave = " 参数配置已修改,是否保存?";
inline constexpr const char *kSaved = "参数配置修改成功.";
inline constexpr const char *kSaving = "正在保存参数配置...";
inline constexpr const char *kNotSaved = "参数配置未保存：";
inline constexpr const char *kNotSavedLineBreak = "自定义保留信息时间中含有换行符。";
inline constexpr const char *kNotSavedFile =
    "配置文件 Quenda.ini 无法写入（可能正被其他程序使用，或没有写入权限），原因见日志。";
inline constexpr const char *kNotSavedInForce = "\n页面显示的是仍在使用的参数。";
inline constexpr const char *kTestTitle = "测试结果:";
inline constexpr const char *kTestNoReader = "端口打开失败,未检测到读卡机具";
inline constexpr const char *kTestSam = "SAM卡号:";
inline constexpr const char *kTestCardNumber = "IINSNDN号:";
inline constexpr const char *kTestPassed = "测试结果:检测成功";
inline constexpr const char *kTestCallResult = "调用结果：";
inline constexpr const char *kUpdaterTitle = "二代证阅读软件－自动升级程序";
inline constexpr const char *kCardFont = "方正宋体-人口信息";
// Outcomes the Part leaves unsaid, said to the operator.
inline constexpr const char *kSdkFailedClosing = " 读卡SDK无法工作(InitComm返回-1)，程序将关闭。";
inline constexpr const char *kPollingEndedClosing = " 读卡线程出错停止，程序将关闭。";
inline constexpr const char *kTestNoSdk = "未加载读卡SDK，无法测试";
// 打 印 with no card on the page: the history print's text for no data.
inline constexpr const char *kNoCardToPrint = " 当前无可打印数据!";
} // namespace mainText

// The program files the form uses.
inline constexpr const char *kPhotoFileName = "photo.bmp";
inline constexpr const char *kUpdaterTextName = "Kalvet.txt";
inline constexpr const char *kUpdaterProgramName = "Kalvet";
inline constexpr const char *kNotHavePathName = "NotHavePath";

// The read page's card labels.
struct CardTexts {
    std::string name, sex, nation, birth, address, idNumber, authority, from, between, to, addAddress;
    friend bool operator==(const CardTexts &, const CardTexts &) = default;
};

// The configuration page's controls: RB_Save / RB_Keep / RB_Cyc selected,
// and the text of E_delaytime.
struct ConfigControls {
    bool save = true;
    bool keep = false;
    bool cyc = true;
    std::string delayText = "60";
    friend bool operator==(const ConfigControls &, const ConfigControls &) = default;
};

class MainFormView {
public:
    virtual ~MainFormView() = default;

    // ---- title bar and status strip ----
    virtual void setCaption(const std::string &text) = 0;   // the window's caption
    virtual void setTitleName(const std::string &text) = 0; // Lab_name
    virtual void setPageLabel(const std::string &text) = 0; // lab_page
    virtual void setClock(const std::string &text) = 0;     // Lab_timenow
    virtual void setGifVisible(bool visible) = 0;           // GIFImage
    // The spinner turns only while the polling thread reads.
    virtual void setGifTurning(bool turning) = 0;
    virtual void setStatusMsg(const std::string &text) = 0; // Lab_StatusMsg
    virtual void setStatusPort(const std::string &text) = 0; // lab_StatusPort
    virtual void setStatusVisible(bool visible) = 0;         // both of them
    virtual void setFindConfig(const std::string &text) = 0; // Lab_FindConfig
    virtual void setFindConfigVisible(bool visible) = 0;
    // While start-up waits or changes the history: the text in a window of
    // its own (never the form, whose creation has not ended), until
    // endStartupNotice().
    virtual void showStartupNotice(const std::string &text) { (void)text; }
    virtual void endStartupNotice() {}
    // The card font on the card labels and the history page, when installed.
    virtual void useCardFontIfInstalled() = 0;

    // ---- pages ----
    virtual void showPage(MainPage page) = 0;

    // ---- read page ----
    virtual void showCardTexts(const CardTexts &texts) = 0;
    // Shows the photo (bitmap bytes) with its background colour cut away.
    virtual void showPhoto(const std::string &bitmap) = 0;
    virtual void hidePhoto() = 0;
    virtual void setSameCardHint(const std::string &text) = 0; // L_SameCardHint
    // TimerDelayClear.
    virtual void startDelayTimer(int intervalMs) = 0;
    virtual void stopDelayTimer() = 0;
    virtual bool delayTimerActive() const = 0;

    // ---- configuration page ----
    virtual ConfigControls configControls() const = 0;
    // Sets the selections and the text without running their handlers.
    virtual void setConfigControls(const ConfigControls &controls) = 0;
    virtual void setKeepPanelEnabled(bool enabled) = 0;  // Pan_Keep, black or grey
    virtual void setDelayPanelEnabled(bool enabled) = 0; // Pan_Delay, black or grey
    virtual bool delayPanelEnabled() const = 0;
    virtual void focusDelayEdit() = 0;
    // R_TestInto.
    virtual void clearTestOutput() = 0;
    virtual void addTestLine(const std::string &line) = 0;
    virtual void markTestLineRed(int line) = 0;

    // ---- boxes (modal) ----
    virtual void showNotice(const std::string &text) = 0;  // TFrm_MessageO
    virtual int askQuestion(const std::string &text) = 0;  // TFrm_MessageT, its Answer
    virtual void showAbout() = 0;                          // TAboutBox
    virtual void showError(const std::string &text) = 0;   // the platform's error box

    // ---- work off the window's thread ----
    // Serves the window's events until the job has ended, showing that work
    // is under way and, after a moment, its progress with a cancel; false
    // when the wait was given up (the program ends). A view with no events
    // to serve just waits.
    virtual bool waitForJob(HistoryJob &job, const std::string &label);

    // ---- the form and other programs ----
    virtual void closeForm() = 0;
    // Brings a top-level window with exactly this caption to the top;
    // false when there is none.
    virtual bool raiseWindow(const std::string &caption) = 0;
    virtual bool startProgram(const std::filesystem::path &program) = 0;
};

// The self test's success texts.
bool isSuccessStatus(std::string_view statusText);
// The port label: "串口N" below 1000, else "USB口N".
std::string portLabel(int port);
// Birth date 19800102 as "1980     01    02"; any other text unchanged.
std::string birthText(std::string_view birth);
// Validity date 20050714 as "2005.07.14"; any other text unchanged.
std::string validityText(std::string_view date);
// E_delaytime's key filter: digits, Backspace (8) and Delete (127) pass.
bool delayKeyAccepted(char32_t key);
// Surrounding blanks and control characters removed.
std::string trimText(std::string_view text);

class TmainForm {
public:
    TmainForm(MainFormView &view, DeskSystem &system, MessageTarget &mainWindow);

    // The history page, once it is built (none: the find page stays empty).
    void setHistoryHooks(HistoryPageHooks *hooks) { history_ = hooks; }
    // The worker the settings save waits for Quenda.ini's lock on (none:
    // the save runs where it is called).
    void setWorker(HistoryWorker *worker) { worker_ = worker; }

    // ---- life ----
    void FormCreate();
    void FormShow();
    // The window is asked to close by the window system (Alt+F4, the
    // close of its frame): the exit button's way, question included. True
    // when it may close now; after OK with the polling thread running the
    // thread is asked to end, and its WM_THREADENDED closes the form.
    bool FormCloseQuery();
    // The session ends (SIGTERM, SIGINT): nobody is asked. True when the
    // form may close now; otherwise as after OK above.
    bool EndSession();
    // The window messages; every handler runs inside one guard that logs an
    // error and never lets it out.
    std::intptr_t WndProc(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam);

    // ---- page buttons and title bar ----
    void SB_readcardClick();
    void SB_findClick();
    void SB_configClick();
    void IMG_ExitClick();
    void SB_aboutClick();
    void SB_updateClick();
    void PrintBtnClick();
    void TimernowTimer();
    void TimerDelayClearTimer();

    // ---- configuration page ----
    void RB_CycClick();
    void RB_NCycClick();
    void RB_KeepClick();
    void RB_NKeepClick();
    void E_delaytimeExit();
    void SB_SureClick();
    void sb_SimpleTest1Click();
    bool e_delaynull();
    bool ifinichange();
    bool pagechangeini();
    void ini_config();

    // ---- read page ----
    void ShowIDCardInfo();
    void ClearShowMsg();
    void showaddAddress();
    bool CheckCARDOverdue();
    void test();
    void ShowStatus(int kind, const std::string &text);

    // ---- state ----
    MainPage activePage() const { return page_; }
    bool sdkLoaded() const { return sdkLoaded_; }
    int currentPort() const { return currentPort_; }
    bool manualShowPending() const { return manualShowPending_; }
    bool manualSavePending() const { return manualSavePending_; }
    int duplicateCard() const { return duplicateCard_; }
    int readCounter() const { return readCounter_; }
    const CardTexts &shownTexts() const { return shown_; }
    const CardRecord &shownCard() const { return shownCard_; }
    const std::string &shownPhoto() const { return shownPhoto_; }
    const std::string &statusMsg() const { return statusMsg_; }
    const std::string &statusPort() const { return statusPort_; }
    const std::vector<std::string> &testLines() const { return testLines_; }
    const std::filesystem::path &dbPath() const { return dbPath_; }
    IniStruct &settings() { return settings_; }
    bool exitRequested() const { return exitRequested_; }

private:
    void setActivePage(MainPage page);
    void Notebook1PageChanged();
    void cardRead();
    void noCard();
    void storeRead();
    SaveOutcome saveRead(const CardRecord &card);
    void storeAuto(const CardRecord &card);
    void duplicateCheck();
    bool cardOnShow();
    void threadEnded();
    // The exit's guards and question; true when the form may close now.
    bool confirmExit();
    // The self test's output emptied, then its first line.
    void startTestOutput(const std::string &firstLine);
    void addTestLine(const std::string &line);
    void ShowTestMsg(const std::string &detail, const std::string &statusText);
    bool checkfalse(const std::string &statusText);
    void showKeepPanels(bool cyc, bool keep);
    void showSettingsInForce(ConfigControls c);
    // readingEnabled, with the spinner following it.
    void setReading(bool enabled);
    void updateSpinner();
    void dispatch(unsigned msg, std::intptr_t lParam);

    MainFormView &view_;
    DeskSystem &system_;
    MessageTarget &mainWindow_;
    HistoryPageHooks *history_ = nullptr;
    HistoryWorker *worker_ = nullptr;

    IniStruct settings_;
    bool sdkLoaded_ = false;
    int currentPort_ = 0;
    bool manualShowPending_ = false;
    bool manualSavePending_ = false;
    int duplicateCard_ = 0;
    int readCounter_ = 0;
    std::filesystem::path dbPath_;
    std::string tableName_;
    CardRecord shownCard_{};
    std::string shownPhoto_;
    // The card on the reader whose store found a date that does not convert;
    // not tried again (nor logged again) until another card, or none, came.
    std::optional<CardRecord> unstorableCard_;

    MainPage page_ = MainPage::ReadCard;
    CardTexts shown_;
    std::string statusMsg_, statusPort_;
    std::vector<std::string> testLines_;
    bool exitRequested_ = false;
    bool reading_ = false;
    // The last poll found a reader; until the first poll one is looked for.
    bool readerAnswers_ = true;
    std::string sdkMessage_; // why the SDK did not load
    bool checkingDelay_ = false;
};

} // namespace porvan
