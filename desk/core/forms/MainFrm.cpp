#include "MainFrm.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <system_error>

#include "DeskLog.h"
#include "HistoryWorker.h"
#include "GbkText.h"
#include "uDatebase.h"
#include "uPorvan.h"

namespace porvan {

namespace {

// The same card read again gives the same record, byte for byte.
bool sameCard(const CardRecord &a, const CardRecord &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The code points of a UTF-8 text, each as its bytes, so that lengths and
// positions count characters as the form's labels do.
std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        n = std::min(n, text.size() - i);
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

std::string joinChars(const std::vector<std::string_view> &chars, std::size_t from, std::size_t count) {
    std::string out;
    for (std::size_t i = from; i < from + count && i < chars.size(); ++i) out += chars[i];
    return out;
}

// The keep time in milliseconds: a decimal text of seconds, 0 when it is no
// number.
int keepTimeMs(const std::string &seconds) {
    if (seconds.empty() || seconds.size() > 6) return 0;
    int value = 0;
    for (char c : seconds) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value * 1000;
}

} // namespace

const char *pageName(MainPage page) {
    switch (page) {
    case MainPage::ReadCard: return "readcard";
    case MainPage::Find: return "find";
    case MainPage::Config: return "config";
    }
    return "";
}

bool isSuccessStatus(std::string_view statusText) {
    return statusText == "操作成功" || statusText == "没有该项内容" || statusText == "返回找卡成功信息" ||
           statusText == "正确";
}

std::string portLabel(int port) {
    return (port < 1000 ? std::string("串口") : std::string("USB口")) + std::to_string(port);
}

std::string trimText(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
    return std::string(text.substr(b, e - b));
}

std::string birthText(std::string_view birth) {
    std::string t = trimText(birth);
    auto chars = characters(t);
    if (chars.size() != 8) return t;
    return joinChars(chars, 0, 4) + "     " + joinChars(chars, 4, 2) + "    " + joinChars(chars, 6, 2);
}

std::string validityText(std::string_view date) {
    std::string t = trimText(date);
    auto chars = characters(t);
    if (chars.size() != 8) return t;
    return joinChars(chars, 0, 4) + "." + joinChars(chars, 4, 2) + "." + joinChars(chars, 6, 2);
}

bool delayKeyAccepted(char32_t key) { return (key >= U'0' && key <= U'9') || key == 8 || key == 127; }

TmainForm::TmainForm(MainFormView &view, DeskSystem &system, MessageTarget &mainWindow)
    : view_(view), system_(system), mainWindow_(mainWindow) {}

// ---- life ------------------------------------------------------------------

void TmainForm::FormCreate() {
    view_.setClock(formatDateTime(now()));
    std::error_code ec;
    std::filesystem::remove(programFile(kNotHavePathName), ec);
    dbPath_ = programFile(kDatabaseFileName);
    tableName_ = kHistoryTable;
    sdkLoaded_ = false;

    // The first-run values are the configuration page's design-time ones.
    const ConfigControls design;
    settings_.IniStructInit(design.save, design.keep, design.cyc, trimText(design.delayText));
    settings_.IniStructLoad();
    settings_.IniStructLoadPort();

    std::string error;
    system_.setDatabaseWaitNotice([this](const std::string &text) {
        ShowStatus(0, text);
        view_.showStartupNotice(text);
    });
    // Start-up's notice goes when the creation ends, whichever way.
    struct EndNotice {
        MainFormView &view;
        ~EndNotice() { view.endStartupNotice(); }
    } endNotice{view_};
    if (!system_.startDatabase(error)) {
        deskLog().error("start-up ends: the history database could not be prepared: {}", error);
        // The strip keeps saying why nothing is read once the box is gone.
        ShowStatus(0, error.substr(0, error.find('\n')));
        updateSpinner();
        view_.showError(error);
        return;
    }

    std::string message;
    sdkLoaded_ = system_.loadSdk(message);
    ShowStatus(0, message);
    if (!sdkLoaded_) {
        sdkMessage_ = message;
        deskLog().warn("start-up without the reader: {}", message);
        updateSpinner();
        return;
    }
    ShowStatus(0, mainText::kInitOk);
    system_.startPolling(mainWindow_);

    ClearShowMsg();
    setActivePage(MainPage::ReadCard);
    view_.setTitleName(mainText::kTitleName);
    if (settings_.CycRead) {
        view_.setPageLabel(mainText::kPageReadAuto);
        view_.setGifVisible(true);
    } else {
        view_.setPageLabel(mainText::kPageReadManual);
        view_.setGifVisible(false);
    }
    updateSpinner();
}

void TmainForm::FormShow() {
    setReading(true);
    view_.useCardFontIfInstalled();
    view_.setCaption(mainText::kFormCaption);
}

bool TmainForm::FormCloseQuery() {
    // Already leaving: the thread's end closes the form.
    if (exitRequested_) return !system_.polling();
    return confirmExit();
}

bool TmainForm::EndSession() {
    if (!system_.polling()) return true;
    exitRequested_ = true;
    system_.terminatePolling();
    return false;
}

std::intptr_t TmainForm::WndProc(unsigned msg, std::uintptr_t, std::intptr_t lParam) {
    try {
        dispatch(msg, lParam);
    } catch (const std::exception &e) {
        deskLog().error("window message 0x{:X} ({}): {}", msg, lParam, e.what());
    } catch (...) {
        deskLog().error("window message 0x{:X} ({}): unknown error", msg, lParam);
    }
    return 0;
}

void TmainForm::dispatch(unsigned msg, std::intptr_t lParam) {
    switch (msg) {
    case WM_POLLRESULT:
        if (lParam != kPollCardRead) unstorableCard_.reset();
        if (const bool answers = lParam != kPollNoReader; answers != readerAnswers_) {
            readerAnswers_ = answers;
            updateSpinner();
        }
        if (lParam == kPollNoReader) {
            ShowStatus(0, mainText::kNoReader);
            ShowStatus(1, mainText::kPortOpenFailed);
            ClearShowMsg();
        } else if (lParam == kPollCardRead) {
            view_.stopDelayTimer();
            if (CardReader *r = system_.reader()) currentPort_ = r->port();
            ShowStatus(1, portLabel(currentPort_));
            cardRead();
        } else if (lParam == kPollNoCard) {
            if (CardReader *r = system_.reader()) currentPort_ = r->port();
            ShowStatus(0, mainText::kPlaceAgain);
            view_.setSameCardHint("");
            ShowStatus(1, portLabel(currentPort_));
            noCard();
        }
        break;
    case WM_THREADENDED: threadEnded(); break;
    case WM_SELFTEST:
        // The thread waits in this send; it must go back to reading even
        // when the test fails.
        try {
            test();
        } catch (...) {
            system_.setPollMode(1);
            throw;
        }
        system_.setPollMode(1);
        break;
    case WM_ADDRESSREAD:
        showaddAddress();
        storeRead();
        break;
    case WM_REFRESHHISTORY:
        if (history_) history_->showAllRecords();
        break;
    default: break;
    }
}

void TmainForm::threadEnded() {
    system_.pollingEnded();
    updateSpinner();
    if (!exitRequested_) {
        // Closing unasked would look like a crash: the operator is told why.
        if (sdkFailed.load()) {
            deskLog().error("the reader SDK reports that it cannot work (InitComm gave -1 or failed); the program closes");
            view_.showNotice(mainText::kSdkFailedClosing);
        } else {
            deskLog().error("the polling thread ended by itself; the program closes");
            view_.showNotice(mainText::kPollingEndedClosing);
        }
    } else {
        deskLog().info("the polling thread has ended; the program closes");
    }
    view_.closeForm();
}

// ---- pages -------------------------------------------------------------------

void TmainForm::setActivePage(MainPage page) {
    if (page == page_) return;
    page_ = page;
    view_.showPage(page);
    Notebook1PageChanged();
    updateSpinner();
}

void TmainForm::setReading(bool enabled) {
    reading_ = enabled;
    system_.setReadingEnabled(enabled);
    updateSpinner();
}

// The picture turns while auto reading goes on, and stands while no reader
// answers (the strip says so): an idle desk without its reader is not woken
// thirty times a second for it.
void TmainForm::updateSpinner() {
    view_.setGifTurning(reading_ && readerAnswers_ && system_.polling() && page_ == MainPage::ReadCard &&
                        settings_.CycRead);
}

void TmainForm::Notebook1PageChanged() {
    view_.setTitleName(mainText::kTitleName);
    if (page_ == MainPage::ReadCard) {
        view_.setStatusVisible(true);
        view_.setFindConfigVisible(false);
        view_.setSameCardHint("");
        if (settings_.CycRead) {
            view_.setPageLabel(mainText::kPageReadAuto);
            view_.setGifVisible(true);
        } else {
            manualShowPending_ = false;
            manualSavePending_ = false;
            view_.setPageLabel(mainText::kPageReadManual);
            view_.setGifVisible(false);
        }
        return;
    }
    view_.setStatusVisible(false);
    view_.setGifVisible(false);
    view_.setFindConfigVisible(true);
    if (page_ == MainPage::Find) {
        view_.setPageLabel(mainText::kPageFind);
        view_.setSameCardHint("");
        view_.setFindConfig(settings_.SaveReadInfo ? mainText::kFindStore : mainText::kFindNoStore);
        if (history_) history_->showAllRecords();
    } else {
        view_.setSameCardHint("");
        startTestOutput(mainText::kTestPrompt);
        view_.setPageLabel(mainText::kPageConfig);
        view_.setFindConfig(mainText::kConfigHint);
    }
}

void TmainForm::SB_readcardClick() {
    setReading(true);
    readCounter_ = 0;
    if (e_delaynull()) return;
    pagechangeini();
    manualShowPending_ = true;
    manualSavePending_ = true;
    setActivePage(MainPage::ReadCard);
}

void TmainForm::SB_findClick() {
    setReading(false);
    if (e_delaynull()) return;
    pagechangeini();
    if (history_) history_->prepareOpen();
    setActivePage(MainPage::Find);
}

void TmainForm::SB_configClick() {
    setReading(false);
    if (e_delaynull()) return;
    pagechangeini();
    setActivePage(MainPage::Config);

    showSettingsInForce(view_.configControls());
}

// The page's controls as the settings in force have them.
void TmainForm::showSettingsInForce(ConfigControls c) {
    c.save = settings_.SaveReadInfo;
    c.cyc = settings_.CycRead;
    // Also into the greyed panel of manual reading: the leave-page question
    // compares it with the stored choice.
    c.keep = settings_.RemainMsg;
    c.delayText = settings_.e_CycTime;
    view_.setConfigControls(c);
    showKeepPanels(c.cyc, c.keep);
}

void TmainForm::showKeepPanels(bool cyc, bool keep) {
    view_.setKeepPanelEnabled(cyc);
    view_.setDelayPanelEnabled(cyc && keep);
}

void TmainForm::IMG_ExitClick() {
    if (confirmExit()) view_.closeForm();
}

bool TmainForm::confirmExit() {
    setReading(false);
    if (e_delaynull()) return false;
    pagechangeini();
    if (view_.askQuestion(mainText::kAskExit) != 1) return false;
    if (!system_.polling()) return true;
    // The thread ends after its cycle and posts WM_THREADENDED, which
    // closes the form; waiting for it here could hold it in a send.
    exitRequested_ = true;
    system_.terminatePolling();
    return false;
}

void TmainForm::SB_aboutClick() {
    if (e_delaynull()) return;
    pagechangeini();
    view_.showAbout();
}

void TmainForm::SB_updateClick() {
    try {
        std::string name = IniReadText("软件名称", "软件名称", programFile(kUpdaterTextName));
        std::string title = name.empty() ? std::string(mainText::kUpdaterTitle) : name + "－自动升级" + "程序";
        if (!view_.raiseWindow(title)) view_.startProgram(programFile(kUpdaterProgramName));
    } catch (const std::exception &e) {
        deskLog().warn("update command: {}", e.what());
    }
}

void TmainForm::PrintBtnClick() {
    // Only the card the page shows: with none ever read, or after the page
    // was cleared, there is nothing to print (not the last holder's card).
    if (shown_.idNumber.empty()) {
        view_.showNotice(mainText::kNoCardToPrint);
        return;
    }
    if (history_) history_->printShownCard(shownCard_, shownPhoto_);
}

void TmainForm::TimernowTimer() {
    view_.setClock(formatDateTime(now()));
    // Reads that waited for the history: one that was not stored says so.
    const DeskSystem::Retried retried = system_.retryWaitingReads();
    if (!retried.notice.empty()) ShowStatus(0, retried.notice);
    for (SaveOutcome outcome : retried.reads)
        if (const std::string_view why = SaveOutcomeText(outcome); !why.empty()) ShowStatus(0, std::string(why));
}

void TmainForm::TimerDelayClearTimer() {
    // The keep time is over: the card taken away leaves the page.
    view_.stopDelayTimer();
    ClearShowMsg();
}

void TmainForm::ShowStatus(int kind, const std::string &text) {
    if (kind == 0) {
        statusMsg_ = text;
        view_.setStatusMsg(text);
    } else if (kind == 1) {
        statusPort_ = text;
        view_.setStatusPort(text);
    }
}

// ---- configuration page --------------------------------------------------------

bool TmainForm::e_delaynull() {
    if (!view_.configControls().delayText.empty()) return false;
    // The notice takes the focus from the edit; that must not ask again.
    if (checkingDelay_) return true;
    checkingDelay_ = true;
    if (!view_.delayPanelEnabled()) view_.setDelayPanelEnabled(true);
    view_.focusDelayEdit();
    try {
        view_.showNotice(mainText::kDelayEmpty);
    } catch (...) {
        checkingDelay_ = false;
        throw;
    }
    checkingDelay_ = false;
    return true;
}

bool TmainForm::ifinichange() {
    settings_.IniStructLoad();
    const ConfigControls c = view_.configControls();
    return c.save != settings_.SaveReadInfo || c.keep != settings_.RemainMsg || c.cyc != settings_.CycRead ||
           trimText(c.delayText) != settings_.e_CycTime;
}

bool TmainForm::pagechangeini() {
    if (page_ != MainPage::Config || !ifinichange()) return false;
    if (view_.askQuestion(mainText::kAskSave) != 1) return false;
    ini_config();
    return true;
}

bool MainFormView::waitForJob(HistoryJob &job, const std::string &) {
    job.wait();
    return true;
}

void TmainForm::ini_config() {
    const ConfigControls c = view_.configControls();
    const std::string delay = trimText(c.delayText);
    // The wait for another program's lock on Quenda.ini is the worker's; the
    // window serves its events meanwhile.
    bool saved = false;
    if (worker_) {
        IniStruct &settings = settings_;
        std::shared_ptr<HistoryJob> job = worker_->post([&settings, &saved, c, delay](HistoryJob &j) {
            saved = settings.IniStructSave(c.save, c.keep, c.cyc, delay, j.cancelFlag());
        }, mainText::kSaving);
        if (!view_.waitForJob(*job, mainText::kSaving) || !job->done()) {
            job->cancel();
            job->wait(); // the program ends: a moment, then nothing is written
            return;
        }
        if (job->cancelled() && !saved) {
            deskLog().info("settings save cancelled: Quenda.ini unchanged");
            return;
        }
    } else {
        saved = settings_.IniStructSave(c.save, c.keep, c.cyc, delay);
    }
    if (saved) {
        settings_.IniStructLoad();
        updateSpinner(); // the read mode may have changed
        view_.showNotice(mainText::kSaved);
        return;
    }
    // The settings in force stay (the file is not read again: it may be
    // unreadable too): the page shows them, and the box says why.
    showSettingsInForce(c);
    const bool lineBreak = delay.find_first_of("\r\n") != std::string::npos;
    view_.showNotice(std::string(mainText::kNotSaved) + (lineBreak ? mainText::kNotSavedLineBreak : mainText::kNotSavedFile) +
                     mainText::kNotSavedInForce);
}

void TmainForm::SB_SureClick() {
    if (!e_delaynull() && ifinichange()) ini_config();
}

void TmainForm::RB_CycClick() {
    view_.setKeepPanelEnabled(true);
    if (view_.configControls().keep) view_.setDelayPanelEnabled(true);
}

void TmainForm::RB_NCycClick() {
    view_.setKeepPanelEnabled(false);
    view_.setDelayPanelEnabled(false);
}

void TmainForm::RB_KeepClick() { view_.setDelayPanelEnabled(true); }

void TmainForm::RB_NKeepClick() { view_.setDelayPanelEnabled(false); }

void TmainForm::E_delaytimeExit() { e_delaynull(); }

void TmainForm::sb_SimpleTest1Click() {
    if (system_.polling()) {
        system_.setPollMode(0);
        return;
    }
    // No polling thread runs the test: without the SDK there is nothing to
    // test, and the output says so.
    startTestOutput(mainText::kTestTitle);
    const std::string why = sdkMessage_.empty() ? std::string(mainText::kTestNoSdk) : sdkMessage_;
    ShowTestMsg("", why);
    checkfalse(why);
}

// ---- read page -------------------------------------------------------------------

bool TmainForm::cardOnShow() {
    CardReader *r = system_.reader();
    return r && shown_.idNumber == fieldText(r->card().IdNumber);
}

void TmainForm::ShowIDCardInfo() {
    try {
        if (cardOnShow()) return;
        CardReader *r = system_.reader();
        if (!r) return;
        const CardRecord &card = r->card();
        shownCard_ = card;
        shownPhoto_ = ReadFileToString(programFile(kPhotoFileName));
        CardTexts t = shown_;
        t.name = fieldText(card.Name);
        t.sex = fieldText(card.Sex);
        t.nation = fieldText(card.Nation);
        t.birth = birthText(fieldText(card.Birth));
        t.address = fieldText(card.Address);
        t.idNumber = fieldText(card.IdNumber);
        t.authority = fieldText(card.Authority);
        t.from = validityText(fieldText(card.ValidFrom));
        t.to = validityText(fieldText(card.ValidTo));
        t.between = mainText::kBetween;
        shown_ = t;
        view_.showCardTexts(shown_);
        view_.showPhoto(shownPhoto_);
    } catch (const std::exception &e) {
        deskLog().warn("showing the card: {}", e.what());
    }
}

void TmainForm::ClearShowMsg() {
    try {
        shown_ = CardTexts{};
        view_.showCardTexts(shown_);
        view_.hidePhoto();
    } catch (const std::exception &e) {
        deskLog().warn("clearing the card: {}", e.what());
    }
}

void TmainForm::showaddAddress() {
    CardReader *r = system_.reader();
    if (!r) return;
    shown_.addAddress = fieldText(r->card().NewAddress);
    view_.showCardTexts(shown_);
}

bool TmainForm::CheckCARDOverdue() {
    if (page_ != MainPage::ReadCard) return false;
    CardReader *r = system_.reader();
    if (!r) return false;
    auto end = parseDate(PackedDateToText(fieldText(r->card().ValidTo), 4));
    if (!end) return false;
    const DateTime midnight{end->year, end->month, end->day, 0, 0, 0};
    if (now() > midnight) view_.showNotice(mainText::kExpired);
    return true;
}

void TmainForm::cardRead() {
    if (settings_.CycRead) {
        if (cardOnShow()) return;
        ShowIDCardInfo();
        CheckCARDOverdue();
        ShowStatus(0, mainText::kReadOk);
        duplicateCheck();
    } else {
        if (!manualShowPending_) return;
        ShowIDCardInfo();
        CheckCARDOverdue();
        manualShowPending_ = false;
        duplicateCheck();
    }
}

void TmainForm::duplicateCheck() {
    if (system_.historyHasIdNumber(shown_.idNumber)) {
        duplicateCard_ = -1;
        view_.setSameCardHint(mainText::kSameCard);
    } else {
        duplicateCard_ = 0;
    }
}

void TmainForm::noCard() {
    if (settings_.CycRead) {
        if (!settings_.RemainMsg) {
            ClearShowMsg();
        } else if (!view_.delayTimerActive()) {
            // The keep time runs from the first poll without the card.
            int ms = keepTimeMs(settings_.e_CycTime);
            if (ms > 0 && !(shown_ == CardTexts{})) view_.startDelayTimer(ms);
        }
    } else if (manualShowPending_) {
        // The press is used up: a card placed later is neither shown nor
        // stored until the next press.
        manualShowPending_ = false;
        manualSavePending_ = false;
        ClearShowMsg();
    }
}

void TmainForm::storeRead() {
    if (CardReader *r = system_.reader(); r && unstorableCard_ && !sameCard(*unstorableCard_, r->card()))
        unstorableCard_.reset(); // another card came
    if (!settings_.SaveReadInfo) return;
    if (page_ == MainPage::ReadCard)
        readCounter_ = 0;
    else
        ++readCounter_;
    CardReader *r = system_.reader();
    if (!r) return;
    if (settings_.CycRead && readCounter_ <= 1) {
        if (duplicateCard_ != 0) return;
        storeAuto(r->card());
    }
    if (!settings_.CycRead && manualSavePending_) {
        if (duplicateCard_ != 0) return;
        saveRead(r->card());
    }
    manualSavePending_ = false;
}

SaveOutcome TmainForm::saveRead(const CardRecord &card) {
    // A read that is not stored says so, with the reason, in the strip.
    const SaveOutcome outcome = system_.saveReadRecord(card);
    if (const std::string_view why = SaveOutcomeText(outcome); !why.empty()) ShowStatus(0, std::string(why));
    return outcome;
}

// A card left on the reader comes back every poll: one that is not stored
// at once, for whatever reason, is tried once, not at every poll with a
// warning each time (the strip keeps the reason; a waiting read ends by
// itself).
void TmainForm::storeAuto(const CardRecord &card) {
    if (unstorableCard_ && sameCard(*unstorableCard_, card)) return;
    const SaveOutcome outcome = saveRead(card);
    if (outcome == SaveOutcome::Appended || outcome == SaveOutcome::Refreshed) unstorableCard_.reset();
    else unstorableCard_ = card;
}

// ---- self test ---------------------------------------------------------------------

void TmainForm::startTestOutput(const std::string &firstLine) {
    view_.clearTestOutput();
    testLines_.clear();
    addTestLine(firstLine);
}

void TmainForm::addTestLine(const std::string &line) {
    testLines_.push_back(line);
    view_.addTestLine(line);
}

void TmainForm::ShowTestMsg(const std::string &detail, const std::string &statusText) {
    std::string line;
    if (!isSuccessStatus(statusText)) line = std::string(mainText::kTestCallResult) + statusText;
    if (!detail.empty()) line = detail + line;
    if (!line.empty()) addTestLine(line);
}

bool TmainForm::checkfalse(const std::string &statusText) {
    if (isSuccessStatus(statusText)) return true;
    // The failing line: the first one that holds the status text.
    for (std::size_t i = 0; i < testLines_.size(); ++i) {
        if (testLines_[i].find(statusText) != std::string::npos) {
            view_.markTestLineRed(static_cast<int>(i));
            break;
        }
    }
    addTestLine("");
    return false;
}

void TmainForm::test() {
    startTestOutput(mainText::kTestTitle);
    CardReader *r = system_.reader();
    // Every end of the test closes the port, the "no reader" one too.
    struct CloseAtEnd {
        CardReader *r;
        ~CloseAtEnd() {
            try {
                if (r) r->CloseComm();
            } catch (...) {
            }
        }
    } closeAtEnd{r};
    if (statusPort_ == mainText::kPortOpenFailed) {
        ShowTestMsg("", mainText::kTestNoReader);
        checkfalse(mainText::kTestNoReader);
        return;
    }
    if (!r) return;

    currentPort_ = r->port();
    r->InitComm(currentPort_);

    int status = 0;
    std::string sam = r->GetSAMIDToStr(currentPort_, status);
    std::string statusText = TPorvan::StatusText(1, status);
    ShowTestMsg(mainText::kTestSam + trimText(sam), statusText);
    if (!checkfalse(statusText)) return;

    int result = r->Read_Content(5);
    std::string number = r->CardNumberText();
    statusText = TPorvan::StatusText(2, result);
    ShowTestMsg(mainText::kTestCardNumber + trimText(number), statusText);
    if (!checkfalse(statusText)) return;

    result = r->Read_Content(1);
    statusText = TPorvan::StatusText(2, result);
    ShowTestMsg("", statusText);
    if (checkfalse(statusText)) addTestLine(mainText::kTestPassed);
}

} // namespace porvan
