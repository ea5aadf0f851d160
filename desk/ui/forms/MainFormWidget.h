// The main form's widgets: the frameless 800 x 600 window covered by the
// skin, its title bar, page buttons, status strip and the three pages of
// Notebook1. It binds the controls to TmainForm and shows what the logic
// says; it decides nothing itself.
#pragma once

#include <functional>
#include <memory>

#include <QWidget>

#include "MainFrm.h"

class QLabel;
class QLineEdit;
class QRadioButton;
class QStackedWidget;
class QTextEdit;
class QTimer;

namespace porvan {

class MainWindowTarget;
class SkinImage;
class SpeedButton;
class SpinnerImage;
class TAboutBox;
class TFrm_MessageO;
class TFrm_MessageT;
class TImageBtn;
class TImageTitle;
class WindowPublisher;

// The box that says why start-up ends (before the form exists: no owner).
void showStartupError(QWidget *owner, const std::string &text);

class MainFormWidget : public QWidget, public MainFormView {
    Q_OBJECT
public:
    // Builds the form and runs its creation step (FormCreate). The target
    // delivers the polling thread's messages to the form from now on.
    MainFormWidget(DeskSystem &system, MainWindowTarget &target, QWidget *parent = nullptr);
    ~MainFormWidget() override;

    TmainForm &form() { return *form_; }

    // The find page: replaces the empty page and takes its hooks; it is
    // told the card font's family when the form puts that font to use.
    void setHistoryPage(QWidget *page, HistoryPageHooks *hooks,
                        std::function<void(const QString &family)> useCardFont = {});
    // Centres the form on the screen it is on.
    void centreOnScreen();
    // Closes the form without asking (the session ends): the polling thread
    // ends first. The window system's close asks as the exit button does.
    void endSession();

    // ---- MainFormView ----
    void setCaption(const std::string &text) override;
    void setTitleName(const std::string &text) override;
    void setPageLabel(const std::string &text) override;
    void setClock(const std::string &text) override;
    void setGifVisible(bool visible) override;
    void setGifTurning(bool turning) override;
    void setStatusMsg(const std::string &text) override;
    void setStatusPort(const std::string &text) override;
    void setStatusVisible(bool visible) override;
    void setFindConfig(const std::string &text) override;
    void setFindConfigVisible(bool visible) override;
    void useCardFontIfInstalled() override;
    void showPage(MainPage page) override;
    void showCardTexts(const CardTexts &texts) override;
    void showPhoto(const std::string &bitmap) override;
    void hidePhoto() override;
    void setSameCardHint(const std::string &text) override;
    void startDelayTimer(int intervalMs) override;
    void stopDelayTimer() override;
    bool delayTimerActive() const override;
    ConfigControls configControls() const override;
    void setConfigControls(const ConfigControls &controls) override;
    void setKeepPanelEnabled(bool enabled) override;
    void setDelayPanelEnabled(bool enabled) override;
    bool delayPanelEnabled() const override;
    void focusDelayEdit() override;
    void clearTestOutput() override;
    void addTestLine(const std::string &line) override;
    void markTestLineRed(int line) override;
    void showNotice(const std::string &text) override;
    int askQuestion(const std::string &text) override;
    void showAbout() override;
    void showError(const std::string &text) override;
    void showStartupNotice(const std::string &text) override;
    void endStartupNotice() override;
    void closeForm() override;
    bool waitForJob(HistoryJob &job, const std::string &label) override;
    bool raiseWindow(const std::string &caption) override;
    bool startProgram(const std::filesystem::path &program) override;

    // ---- controls (named as on the form) ----
    SkinImage *Background;
    TImageTitle *ImageTitle1;
    QLabel *Lab_name, *lab_page, *Lab_timenow;
    TImageBtn *ImageBtn1, *IMG_Exit;
    TImageBtn *SB_readcard, *SB_find, *SB_config, *SB_close;
    SpinnerImage *GIFImage;
    SpeedButton *SB_about, *SB_update;
    QLabel *Lab_StatusMsg, *lab_StatusPort, *Lab_FindConfig;
    // Start-up's notice while the form is being created (a window of its own).
    QLabel *startupNotice = nullptr;
    QStackedWidget *Notebook1;
    QWidget *readPage, *findPage, *configPage;
    // read page
    QLabel *l_Name, *l_Sex, *l_Nation, *l_Birthdau, *l_Address, *l_IDCardNum, *l_CheckDepartment, *l_From,
        *Lab_between, *l_To, *l_addAddress1, *L_SameCardHint;
    QWidget *PhotoPanel;
    QLabel *PhotoImage;
    SpeedButton *PrintBtn;
    QTimer *TimerDelayClear, *Timernow;
    // configuration page
    QRadioButton *RB_Save, *RB_NSave, *RB_Cyc, *RB_nCyc, *RB_NKeep, *RB_Keep;
    QWidget *Pan_Keep, *Pan_Delay;
    QLineEdit *E_delaytime;
    QLabel *delayCaption, *delayUnit;
    SpeedButton *SB_Sure, *sb_SimpleTest;
    QTextEdit *R_TestInto;
    // boxes
    TFrm_MessageO *Frm_MessageO;
    TFrm_MessageT *Frm_MessageT;
    TAboutBox *AboutBox;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildFrame();
    void buildReadPage();
    void buildConfigPage();
    void paintPanel(QWidget *panel, bool enabled);
    // Runs a handler of the form inside the same guard as the messages.
    template <typename F> void guarded(const char *what, F &&handler);

    std::function<void(const QString &)> historyCardFont_;
    std::unique_ptr<TmainForm> form_;
    MainWindowTarget &target_;
    WindowPublisher *publisher_ = nullptr;
    bool shown_ = false;
    bool closing_ = false;
    bool sessionEnding_ = false;
};

} // namespace porvan
