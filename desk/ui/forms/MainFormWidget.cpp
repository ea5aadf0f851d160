/*
 * Builds the main window from the skin's layout (the frame, the read page and the config page) and
 * hands every control's signal, timer tick and window message to the TmainForm logic held in
 * form_. Each handler runs through guarded, which logs and swallows what it throws. The setters
 * further down are what that logic calls back to show texts, the photo, the settings and its
 * dialogs. The controls, dialogs, message handler and publisher all exist before FormCreate runs,
 * and the destructor cuts the message handler before form_ goes. The find page is a placeholder
 * until setHistoryPage swaps the real history widget into its slot.
 */
#include "JobWait.h"
#include "MainFormWidget.h"

#include <exception>

#include <QButtonGroup>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QScreen>
#include <QStackedWidget>
#include <QSvgRenderer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>

#include "AboutBox.h"
#include "DeskFont.h"
#include "DeskLog.h"
#include "FitText.h"
#include "Frm_MessageO.h"
#include "SiblingProgram.h"
#include "Frm_MessageT.h"
#include "ImageBtn.h"
#include "ImageTitle.h"
#include "KeyboardFocus.h"
#include "MainWindowTarget.h"
#include "ShapeWindow.h"
#include "SkinArt.h"
#include "SkinImage.h"
#include "SkinLayout.h"
#include "SpeedButton.h"
#include "SpinnerImage.h"
#include "WindowRegistry.h"

namespace porvan {

namespace {

// Both helpers treat the std::string as UTF-8, as Qt's fromStdString and toStdString do.
QString qs(const std::string &text) { return QString::fromStdString(text); }
std::string ss(const QString &text) { return text.toStdString(); }

// Plain text, so a card field holding '<' is never taken for markup. The label ignores the mouse,
// so clicks reach whatever lies under it.
QLabel *label(QWidget *parent, const QRect &geometry, const QFont &font, const QColor &colour,
              Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    auto *l = new QLabel(parent);
    l->setGeometry(geometry);
    l->setFont(font);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, colour);
    l->setPalette(p);
    l->setAlignment(align);
    l->setTextFormat(Qt::PlainText);
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}

// The skin picture is asked for at the geometry's own size, so the ground needs no stretching.
SkinImage *ground(QWidget *parent, const char *picture, const QRect &geometry) {
    auto *image = new SkinImage(parent);
    image->setGeometry(geometry);
    image->setPicture(skin::picture(QString::fromLatin1(picture), geometry.size()));
    return image;
}

// Place and face both come from the skin: the rect from the layout, the pictures from the family
// name.
TImageBtn *imageButton(QWidget *parent, const char *family, layout::SkinRect where) {
    auto *b = new TImageBtn(parent);
    b->setGeometry(skin::rect(where));
    b->loadSkin(QString::fromLatin1(family));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QRadioButton *radio(QWidget *parent, const char *text, layout::SkinRect where) {
    auto *r = new QRadioButton(QString::fromUtf8(text), parent);
    r->setGeometry(skin::rect(where));
    r->setFont(deskFont(QString::fromUtf8(kSongFamily), -13));
    return r;
}

constexpr int kSpinnerFramesPerSecond = 30;

// Built once on first call. showCardTexts fits every text from this design size, so a name shrunk
// to fit never leaves the next card starting from the smaller size.
const QFont &cardFont() {
    static const QFont font = deskFont(QString::fromUtf8(kCardFontFamily), -layout::kCardTextPixels);
    return font;
}

} // namespace

// Every control's handler runs through here. An exception is logged under the handler's name and
// goes no further, so it never leaves through Qt's signal or event delivery.
template <typename F> void MainFormWidget::guarded(const char *what, F &&handler) {
    try {
        handler();
    } catch (const std::exception &e) {
        deskLog().error("{}: {}", what, e.what());
    } catch (...) {
        deskLog().error("{}: unknown error", what);
    }
}

MainFormWidget::MainFormWidget(DeskSystem &system, MainWindowTarget &target, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), target_(target) {
    // Fixed at the skin's main-form size. The window is frameless, so the skin's title, minimise
    // and exit images stand in for the window system's frame.
    setFixedSize(skin::rect(layout::kMainForm).size());
    buildFrame();
    buildReadPage();
    buildConfigPage();

    Frm_MessageO = new TFrm_MessageO(this);
    Frm_MessageT = new TFrm_MessageT(this);
    AboutBox = new TAboutBox(this);

    form_ = std::make_unique<TmainForm>(*this, system, target_);
    // Every message reaching the target goes to the form's WndProc; the destructor clears this
    // before form_ is destroyed.
    target_.setHandler([this](unsigned m, std::uintptr_t w, std::intptr_t l) { return form_->WndProc(m, w, l); });
    // Other programs reach the window by its caption; of the window
    // messages they may send only the history refresh: the others belong
    // to the polling thread, which waits while its handlers use the reader.
    publisher_ = new WindowPublisher(this, [this](unsigned m, std::uintptr_t w, std::intptr_t l) -> std::intptr_t {
        // Any other message gets 0 without reaching the form.
        if (m != WM_REFRESHHISTORY) return 0;
        return form_->WndProc(m, w, l);
    });
    // A throwing FormCreate is only logged, and the window is still built.
    guarded("FormCreate", [this] { form_->FormCreate(); });
}

MainFormWidget::~MainFormWidget() {
    // Nothing may reach the form once it is going.
    target_.close();
    target_.setHandler({});
    // The notice has no parent, so nothing else deletes it.
    delete startupNotice;
}

// ---- building ----------------------------------------------------------------------

void MainFormWidget::buildFrame() {
    const QFont small = deskFont(QString::fromUtf8(kSongFamily), -12);
    // Created before every other child, so Qt stacks all later children above it.
    Background = ground(this, "MAINFORM", rect());

    ImageTitle1 = new TImageTitle(this);
    ImageTitle1->setGeometry(skin::rect(layout::kMainTitle));
    ImageTitle1->setPicture(skin::picture(QStringLiteral("MAINTITLE"), ImageTitle1->size()));
    Lab_name = label(this, skin::rect(layout::kMainLabName), deskFont(QString::fromUtf8(kSongFamily), -16, true),
                     skin::titleTextColor());
    Lab_name->setText(QString::fromUtf8(mainText::kTitleName));
    lab_page = label(this, skin::rect(layout::kMainLabPage), small, skin::lightTextColor());
    lab_page->setText(QStringLiteral("读卡页面"));
    Lab_timenow = label(this, skin::rect(layout::kMainLabTimenow), small, skin::lightTextColor(),
                        Qt::AlignRight | Qt::AlignVCenter);
    ImageBtn1 = imageButton(this, "MINBTN", layout::kMainImageBtn1);
    IMG_Exit = imageButton(this, "EXITBTN", layout::kMainImgExit);
    // The title bar's buttons stay out of the tab order: Enter on the
    // focus must never minimise or leave by surprise.
    ImageBtn1->setFocusPolicy(Qt::NoFocus);
    IMG_Exit->setFocusPolicy(Qt::NoFocus);
    // Minimising goes straight to the widget; the form logic is not involved.
    connect(ImageBtn1, &TImageBtn::clicked, this, [this] { showMinimized(); });
    connect(IMG_Exit, &TImageBtn::clicked, this, [this] { guarded("IMG_ExitClick", [this] { form_->IMG_ExitClick(); }); });

    SB_readcard = imageButton(this, "READBTN", layout::kMainSbReadcard);
    SB_find = imageButton(this, "FINDBTN", layout::kMainSbFind);
    SB_config = imageButton(this, "CONFIGBTN", layout::kMainSbConfig);
    SB_close = imageButton(this, "QUITBTN", layout::kMainSbClose);
    connect(SB_readcard, &TImageBtn::clicked, this,
            [this] { guarded("SB_readcardClick", [this] { form_->SB_readcardClick(); }); });
    connect(SB_find, &TImageBtn::clicked, this, [this] { guarded("SB_findClick", [this] { form_->SB_findClick(); }); });
    connect(SB_config, &TImageBtn::clicked, this,
            [this] { guarded("SB_configClick", [this] { form_->SB_configClick(); }); });
    // The side quit button runs the same handler as the title bar's exit, so both ways out ask the
    // same question.
    connect(SB_close, &TImageBtn::clicked, this, [this] { guarded("IMG_ExitClick", [this] { form_->IMG_ExitClick(); }); });

    GIFImage = new SpinnerImage(skin::picturePath(QStringLiteral("GIFIMAGE")), kSpinnerFramesPerSecond, this);
    GIFImage->setGeometry(skin::rect(layout::kMainGifImage));
    GIFImage->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Only the form's ground lies under it.
    const QPixmap &form = Background->picture();
    // The pixmap is in device pixels, so the spinner's rect is scaled by the ratio. At ratio 2, a
    // spinner at (10,20) sized 32x32 copies (20,40) sized 64x64 of the ground.
    const qreal ratio = form.devicePixelRatio();
    const QRect under = GIFImage->geometry();
    GIFImage->setBackdrop(form.copy(QRectF(QPointF(under.topLeft()) * ratio, QSizeF(under.size()) * ratio).toRect()));

    // Hidden in the layout; nothing shows them.
    SB_about = new SpeedButton(QStringLiteral("关于"), this);
    SB_about->hide();
    connect(SB_about, &SpeedButton::clicked, this, [this] { guarded("SB_aboutClick", [this] { form_->SB_aboutClick(); }); });
    SB_update = new SpeedButton(QStringLiteral("升级"), this);
    SB_update->hide();
    connect(SB_update, &SpeedButton::clicked, this,
            [this] { guarded("SB_updateClick", [this] { form_->SB_updateClick(); }); });

    Lab_StatusMsg = label(this, skin::rect(layout::kMainLabStatusMsg), small, skin::lightTextColor());
    lab_StatusPort = label(this, skin::rect(layout::kMainLabStatusPort), small, skin::lightTextColor(),
                           Qt::AlignRight | Qt::AlignVCenter);
    Lab_FindConfig = label(this, skin::rect(layout::kMainLabFindConfig), small, skin::lightTextColor());
    // Shown only when the logic calls setFindConfigVisible.
    Lab_FindConfig->hide();

    // Pages go in as read, find, config; setHistoryPage relies on find's index to put its
    // replacement in the same slot.
    Notebook1 = new QStackedWidget(this);
    Notebook1->setGeometry(skin::rect(layout::kMainNotebook));
    const QRect pageRect(QPoint(0, 0), Notebook1->size());
    readPage = new QWidget;
    readPage->setObjectName(QStringLiteral("readcard"));
    ground(readPage, "PAGEREAD", pageRect);
    findPage = new QWidget;
    findPage->setObjectName(QStringLiteral("find"));
    ground(findPage, "PAGEFIND", pageRect);
    configPage = new QWidget;
    configPage->setObjectName(QStringLiteral("config"));
    ground(configPage, "PAGECONFIG", pageRect);
    Notebook1->addWidget(readPage);
    Notebook1->addWidget(findPage);
    Notebook1->addWidget(configPage);

    Timernow = new QTimer(this);
    // One tick a second feeds TimernowTimer, which sets the clock label.
    Timernow->setInterval(1000);
    connect(Timernow, &QTimer::timeout, this, [this] { guarded("TimernowTimer", [this] { form_->TimernowTimer(); }); });
    Timernow->start();
    // No interval yet: startDelayTimer sets it each time it starts the timer.
    TimerDelayClear = new QTimer(this);
    connect(TimerDelayClear, &QTimer::timeout, this,
            [this] { guarded("TimerDelayClearTimer", [this] { form_->TimerDelayClearTimer(); }); });
}

void MainFormWidget::buildReadPage() {
    const QColor ink = skin::cardTextColor();
    const QFont &font = cardFont();
    l_Name = label(readPage, skin::rect(layout::kReadName), font, ink);
    l_Name->setWordWrap(true);
    l_Sex = label(readPage, skin::rect(layout::kReadSex), font, ink);
    l_Nation = label(readPage, skin::rect(layout::kReadNation), font, ink);
    l_Birthdau = label(readPage, skin::rect(layout::kReadBirth), font, ink);
    l_Address = label(readPage, skin::rect(layout::kReadAddress), font, ink, Qt::AlignLeft | Qt::AlignTop);
    l_Address->setWordWrap(true);
    // The ID number is bold, has its own pixel size and 1px between letters, and is never fitted.
    QFont idFont = deskFont(QString::fromUtf8(kCardFontFamily), -layout::kCardIdNumPixels, true);
    idFont.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    l_IDCardNum = label(readPage, skin::rect(layout::kReadIdNum), idFont, ink);
    l_CheckDepartment = label(readPage, skin::rect(layout::kReadAuthority), font, ink);
    l_CheckDepartment->setWordWrap(true);
    l_From = label(readPage, skin::rect(layout::kReadFrom), font, ink);
    Lab_between = label(readPage, skin::rect(layout::kReadBetween), font, ink, Qt::AlignCenter);
    l_To = label(readPage, skin::rect(layout::kReadTo), font, ink);
    l_addAddress1 = label(readPage, skin::rect(layout::kReadAddAddress), font, ink, Qt::AlignLeft | Qt::AlignVCenter);
    l_addAddress1->setWordWrap(true);

    // Hidden until showPhoto has decoded an image; the panel is then resized to the photo.
    PhotoPanel = new QWidget(readPage);
    PhotoPanel->setGeometry(skin::rect(layout::kReadPhoto));
    PhotoImage = new QLabel(PhotoPanel);
    PhotoImage->setGeometry(QRect(QPoint(0, 0), PhotoPanel->size()));
    PhotoPanel->hide();

    L_SameCardHint = label(readPage, skin::rect(layout::kReadSameCardHint),
                           deskFont(QString::fromUtf8(kSongFamily), -15, true), skin::hintTextColor(), Qt::AlignCenter);

    PrintBtn = new SpeedButton(QStringLiteral("打 印"), readPage);
    PrintBtn->setGeometry(skin::rect(layout::kReadPrintBtn));
    connect(PrintBtn, &SpeedButton::clicked, this, [this] { guarded("PrintBtnClick", [this] { form_->PrintBtnClick(); }); });
}

void MainFormWidget::buildConfigPage() {
    // All six settings radios share this parent, so Qt's auto-exclusion would make them one group.
    // The two button groups split them into read mode and storing, each exclusive on its own.
    auto *settingsGroup = new QWidget(configPage);
    settingsGroup->setGeometry(skin::rect(layout::kConfigSettingsGroup));
    RB_Cyc = radio(settingsGroup, "自动读卡", layout::kConfigRbCyc);
    RB_nCyc = radio(settingsGroup, "手工读卡", layout::kConfigRbNCyc);
    auto *cycGroup = new QButtonGroup(this);
    cycGroup->addButton(RB_Cyc);
    cycGroup->addButton(RB_nCyc);

    Pan_Keep = new QWidget(settingsGroup);
    Pan_Keep->setGeometry(skin::rect(layout::kConfigPanKeep));
    RB_NKeep = radio(Pan_Keep, "不保留显示信息", layout::kConfigRbNKeep);
    // The keep pair is exclusive by sharing Pan_Keep as parent, with no button group.
    RB_Keep = radio(Pan_Keep, "保留显示信息", layout::kConfigRbKeep);

    Pan_Delay = new QWidget(settingsGroup);
    Pan_Delay->setGeometry(skin::rect(layout::kConfigPanDelay));
    const QFont text = deskFont(QString::fromUtf8(kSongFamily), -13);
    const QRect edit = skin::rect(layout::kConfigDelayEdit);
    // The caption runs from x=8 to 6px left of the edit, at the edit's height, so it lines up with
    // the edit.
    delayCaption = label(Pan_Delay, QRect(8, edit.y(), edit.x() - 14, edit.height()), text, Qt::black);
    delayCaption->setText(QStringLiteral("自定义保留信息时间:"));
    E_delaytime = new QLineEdit(Pan_Delay);
    E_delaytime->setGeometry(edit);
    // Four characters, so at most 9999 seconds can be typed.
    E_delaytime->setMaxLength(4);
    // Typed, pasted or composed: only digits get in; Tab still moves on.
    E_delaytime->setValidator(new CharFilterValidator(delayKeyAccepted, E_delaytime));
    E_delaytime->setFont(text);
    // Watched for its focus leaving; see eventFilter.
    E_delaytime->installEventFilter(this);
    // The unit sits 8px right of the edit and is 40px wide.
    delayUnit = label(Pan_Delay, QRect(edit.right() + 8, edit.y(), 40, edit.height()), text, Qt::black);
    delayUnit->setText(QStringLiteral("秒"));

    RB_Save = radio(settingsGroup, "存储当前读卡记录", layout::kConfigRbSave);
    RB_NSave = radio(settingsGroup, "不存储当前读卡记录", layout::kConfigRbNSave);
    auto *saveGroup = new QButtonGroup(this);
    saveGroup->addButton(RB_Save);
    saveGroup->addButton(RB_NSave);

    SB_Sure = new SpeedButton(QStringLiteral("确定"), settingsGroup);
    SB_Sure->setGeometry(skin::rect(layout::kConfigSbSure));
    sb_SimpleTest = new SpeedButton(QStringLiteral("测试"), configPage);
    sb_SimpleTest->setGeometry(skin::rect(layout::kConfigSbTest));
    R_TestInto = new QTextEdit(configPage);
    R_TestInto->setGeometry(skin::rect(layout::kConfigTestOutput));
    R_TestInto->setReadOnly(true);
    // Tab leaves the read-only log instead of being typed into it.
    R_TestInto->setTabChangesFocus(true);
    R_TestInto->setFrameShape(QFrame::NoFrame);
    R_TestInto->setFont(text);
    R_TestInto->viewport()->setAutoFillBackground(false);
    R_TestInto->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; color: #141A22; }"));

    // The design-time selections (the first-run settings).
    setConfigControls(ConfigControls{});
    setKeepPanelEnabled(true);
    setDelayPanelEnabled(false);

    connect(RB_Cyc, &QRadioButton::clicked, this, [this] { guarded("RB_CycClick", [this] { form_->RB_CycClick(); }); });
    connect(RB_nCyc, &QRadioButton::clicked, this, [this] { guarded("RB_NCycClick", [this] { form_->RB_NCycClick(); }); });
    connect(RB_Keep, &QRadioButton::clicked, this, [this] { guarded("RB_KeepClick", [this] { form_->RB_KeepClick(); }); });
    connect(RB_NKeep, &QRadioButton::clicked, this,
            [this] { guarded("RB_NKeepClick", [this] { form_->RB_NKeepClick(); }); });
    connect(SB_Sure, &SpeedButton::clicked, this, [this] { guarded("SB_SureClick", [this] { form_->SB_SureClick(); }); });
    connect(sb_SimpleTest, &SpeedButton::clicked, this,
            [this] { guarded("sb_SimpleTest1Click", [this] { form_->sb_SimpleTest1Click(); }); });
}

void MainFormWidget::setHistoryPage(QWidget *page, HistoryPageHooks *hooks,
                                    std::function<void(const QString &family)> useCardFont) {
    historyCardFont_ = std::move(useCardFont);
    if (page) {
        const bool current = Notebook1->currentWidget() == findPage;
        const int index = Notebook1->indexOf(findPage);
        // The placeholder leaves by deleteLater rather than delete, so it goes only once control
        // is back in the event loop. The new page takes the same index and stays current if the
        // placeholder was.
        Notebook1->removeWidget(findPage);
        findPage->deleteLater();
        findPage = page;
        findPage->setObjectName(QStringLiteral("find"));
        Notebook1->insertWidget(index, findPage);
        if (current) Notebook1->setCurrentWidget(findPage);
    }
    // The hooks are handed over even when no page is given.
    form_->setHistoryHooks(hooks);
}

void MainFormWidget::centreOnScreen() {
    QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    // With no screen at all the window stays where it is.
    if (!screen) return;
    QRect area = screen->availableGeometry();
    move(area.center() - rect().center());
}

// ---- events -----------------------------------------------------------------------

void MainFormWidget::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // FormShow runs on the first show only; a show after a restore from minimised skips it.
    if (shown_) return;
    shown_ = true;
    guarded("FormShow", [this] { form_->FormShow(); });
}

void MainFormWidget::endSession() {
    // The flag makes closeEvent ask EndSession instead of FormCloseQuery.
    sessionEnding_ = true;
    close();
}

void MainFormWidget::closeEvent(QCloseEvent *event) {
    // closing_ is set by closeForm, so a close the logic started is accepted without asking it
    // again.
    bool mayClose = closing_;
    if (!mayClose) {
        // A failing guard lets the window system's close through, as before.
        mayClose = true;
        if (sessionEnding_)
            guarded("EndSession", [this, &mayClose] { mayClose = form_->EndSession(); });
        else
            guarded("FormCloseQuery", [this, &mayClose] { mayClose = form_->FormCloseQuery(); });
    }
    if (mayClose)
        event->accept();
    else
        event->ignore();
}

bool MainFormWidget::eventFilter(QObject *watched, QEvent *event) {
    if (watched == E_delaytime) {
        if (event->type() == QEvent::FocusOut) {
            // Only when the operator moves on within the form; a box or
            // another window taking the focus is no leaving.
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            // Popup and active-window reasons are left out: a menu or a switch of windows does not
            // count as leaving the edit.
            if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::MouseFocusReason ||
                reason == Qt::ShortcutFocusReason || reason == Qt::OtherFocusReason) {
                // Deferred to the next pass of the event loop, so E_delaytimeExit runs after the
                // focus change has finished rather than inside it.
                QTimer::singleShot(0, this, [this] { guarded("E_delaytimeExit", [this] { form_->E_delaytimeExit(); }); });
            }
        }
    }
    // The event is never consumed here; the edit still gets its focus-out.
    return QWidget::eventFilter(watched, event);
}

// ---- MainFormView -------------------------------------------------------------------

void MainFormWidget::setCaption(const std::string &text) { setWindowTitle(qs(text)); }
void MainFormWidget::setTitleName(const std::string &text) { Lab_name->setText(qs(text)); }
void MainFormWidget::setPageLabel(const std::string &text) { lab_page->setText(qs(text)); }
void MainFormWidget::setClock(const std::string &text) { Lab_timenow->setText(qs(text)); }
void MainFormWidget::setGifVisible(bool visible) { GIFImage->setVisible(visible); }
void MainFormWidget::setGifTurning(bool turning) { GIFImage->setTurning(turning); }
void MainFormWidget::setStatusMsg(const std::string &text) { Lab_StatusMsg->setText(qs(text)); }
void MainFormWidget::setStatusPort(const std::string &text) { lab_StatusPort->setText(qs(text)); }
void MainFormWidget::setStatusVisible(bool visible) {
    Lab_StatusMsg->setVisible(visible);
    lab_StatusPort->setVisible(visible);
}
void MainFormWidget::setFindConfig(const std::string &text) { Lab_FindConfig->setText(qs(text)); }
void MainFormWidget::setFindConfigVisible(bool visible) { Lab_FindConfig->setVisible(visible); }

void MainFormWidget::useCardFontIfInstalled() {
    const QString family = QString::fromUtf8(mainText::kCardFont);
    // With the family not installed, every label keeps its design font.
    if (!hasFontFamily(family)) return;
    for (QWidget *w : {static_cast<QWidget *>(l_Name), static_cast<QWidget *>(l_Address),
                       static_cast<QWidget *>(l_addAddress1)}) {
        QFont f = w->font();
        // Only the family changes; each label keeps its size, weight and spacing.
        f.setFamily(family);
        w->setFont(f);
    }
    // The history page gets the same family when a callback was given.
    if (historyCardFont_) historyCardFont_(family);
}

void MainFormWidget::showPage(MainPage page) {
    switch (page) {
    case MainPage::ReadCard: Notebook1->setCurrentWidget(readPage); break;
    case MainPage::Find: Notebook1->setCurrentWidget(findPage); break;
    case MainPage::Config: Notebook1->setCurrentWidget(configPage); break;
    }
}

void MainFormWidget::showCardTexts(const CardTexts &t) {
    // The card's longest name, address and authority are shown whole, in a
    // smaller size where the design's does not hold them.
    const auto fit = [](QLabel *label, const std::string &text, int wrapFlags) {
        // The font is fitted to the label's contents rect from the card font each time, so each
        // card is measured afresh.
        label->setFont(fittedFont(cardFont(), qs(text), label->contentsRect().size(), layout::kCardTextPixels, wrapFlags));
        label->setText(qs(text));
    };
    fit(l_Name, t.name, Qt::TextWordWrap);
    fit(l_Address, t.address, Qt::TextWordWrap);
    fit(l_CheckDepartment, t.authority, Qt::TextWordWrap);
    l_Sex->setText(qs(t.sex));
    l_Nation->setText(qs(t.nation));
    l_Birthdau->setText(qs(t.birth));
    l_IDCardNum->setText(qs(t.idNumber));
    l_From->setText(qs(t.from));
    // The remaining fields keep the fixed card font and are not fitted.
    Lab_between->setText(qs(t.between));
    l_To->setText(qs(t.to));
    l_addAddress1->setText(qs(t.addAddress));
}

void MainFormWidget::showPhoto(const std::string &bitmap) {
    QImage image;
    // An empty or undecodable bitmap hides the panel. Any previous pixmap stays set but is not
    // seen.
    if (bitmap.empty() ||
        !image.loadFromData(reinterpret_cast<const uchar *>(bitmap.data()), static_cast<int>(bitmap.size()))) {
        PhotoPanel->hide();
        return;
    }
    // The panel takes the photo's size; its plain background is cut away.
    PhotoImage->setPixmap(QPixmap::fromImage(image));
    PhotoImage->resize(image.size());
    PhotoPanel->resize(image.size());
    // Cuts the panel's shape from the image, so only the photo itself shows over the page.
    ShapeWindowFromBitmap(image, PhotoPanel);
    PhotoPanel->show();
}

void MainFormWidget::hidePhoto() { PhotoPanel->hide(); }
void MainFormWidget::setSameCardHint(const std::string &text) { L_SameCardHint->setText(qs(text)); }

void MainFormWidget::startDelayTimer(int intervalMs) {
    // The interval is set on every start, so a changed delay takes effect at the next card.
    TimerDelayClear->setInterval(intervalMs);
    TimerDelayClear->start();
}
void MainFormWidget::stopDelayTimer() { TimerDelayClear->stop(); }
bool MainFormWidget::delayTimerActive() const { return TimerDelayClear->isActive(); }

ConfigControls MainFormWidget::configControls() const {
    // Only the save, keep and cyc radios are read; their partners are implied by these being
    // unchecked.
    return ConfigControls{RB_Save->isChecked(), RB_Keep->isChecked(), RB_Cyc->isChecked(), ss(E_delaytime->text())};
}

void MainFormWidget::setConfigControls(const ConfigControls &c) {
    (c.save ? RB_Save : RB_NSave)->setChecked(true);
    (c.cyc ? RB_Cyc : RB_nCyc)->setChecked(true);
    (c.keep ? RB_Keep : RB_NKeep)->setChecked(true);
    E_delaytime->setText(qs(c.delayText));
}

void MainFormWidget::paintPanel(QWidget *panel, bool enabled) {
    panel->setEnabled(enabled);
    // Disabled panels use the skin's grey, not the style's own disabled colour.
    const QColor colour = enabled ? QColor(Qt::black) : skin::vclColor(skin::kGreyFontVcl);
    QPalette p = panel->palette();
    // Set in all three colour groups, so the text keeps the chosen colour whether the window is
    // active or not.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(g, QPalette::WindowText, colour);
        p.setColor(g, QPalette::ButtonText, colour);
        p.setColor(g, QPalette::Text, colour);
    }
    panel->setPalette(p);
    // Each child gets the palette set on it directly as well, so none keeps a colour of its own.
    for (QWidget *child : panel->findChildren<QWidget *>()) child->setPalette(p);
}

void MainFormWidget::setKeepPanelEnabled(bool enabled) { paintPanel(Pan_Keep, enabled); }
void MainFormWidget::setDelayPanelEnabled(bool enabled) { paintPanel(Pan_Delay, enabled); }
bool MainFormWidget::delayPanelEnabled() const { return Pan_Delay->isEnabled(); }
void MainFormWidget::focusDelayEdit() { E_delaytime->setFocus(Qt::OtherFocusReason); }

void MainFormWidget::clearTestOutput() { R_TestInto->clear(); }
// Escaped so that append never reads markup in the line; each append makes a new block.
void MainFormWidget::addTestLine(const std::string &line) { R_TestInto->append(qs(line).toHtmlEscaped()); }

void MainFormWidget::markTestLineRed(int line) {
    // Block numbers count from 0, and a line past the end changes nothing.
    QTextBlock block = R_TestInto->document()->findBlockByNumber(line);
    if (!block.isValid()) return;
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    QTextCharFormat red;
    // Only the character colour is merged; the line's other formatting stays.
    red.setForeground(QColor(0xD0, 0x20, 0x20));
    cursor.mergeCharFormat(red);
}

void MainFormWidget::showNotice(const std::string &text) {
    Frm_MessageO->Lab_Caption->setText(qs(text));
    // Modal: returns only once the operator has closed the box.
    Frm_MessageO->exec();
}

int MainFormWidget::askQuestion(const std::string &text) {
    Frm_MessageT->Lab_Caption->setText(qs(text));
    Frm_MessageT->exec();
    // Answer is read back from the dialog after exec has returned.
    return Frm_MessageT->Answer;
}

void MainFormWidget::showAbout() { AboutBox->exec(); }

void MainFormWidget::showStartupNotice(const std::string &text) {
    // Start-up goes on waiting on this thread: paint the notice once, and
    // serve no other program meanwhile. The form itself is shown only once
    // its creation has ended.
    constexpr auto flags = QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers;
    if (!startupNotice) {
        // Parentless and on top, so it shows before the main form does.
        startupNotice = new QLabel(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        startupNotice->setWindowTitle(QString::fromUtf8(mainText::kApplicationTitle));
        startupNotice->setAlignment(Qt::AlignCenter);
        startupNotice->setMargin(24);
        startupNotice->setFrameStyle(QFrame::Box | QFrame::Plain);
        startupNotice->setStyleSheet("QLabel { background: white; color: black; }");
    }
    startupNotice->setText(qs(text));
    startupNotice->adjustSize();
    QScreen *screen = QGuiApplication::primaryScreen();
    if (screen) startupNotice->move(screen->availableGeometry().center() - startupNotice->rect().center());
    startupNotice->show();
    QElapsedTimer shown;
    shown.start();
    // Polls in 20ms slices until the window system has exposed the notice, giving up after 1000ms,
    // so the repaint below reaches the screen.
    while (!(startupNotice->windowHandle() && startupNotice->windowHandle()->isExposed()) && shown.elapsed() < 1000)
        QCoreApplication::processEvents(flags, 20);
    startupNotice->repaint();
    QCoreApplication::processEvents(flags);
}

void MainFormWidget::endStartupNotice() {
    // Deleting null does nothing, so a second call has no effect.
    delete startupNotice;
    startupNotice = nullptr;
}

void showStartupError(QWidget *owner, const std::string &text) {
    QMessageBox::critical(owner, QString::fromUtf8(mainText::kApplicationTitle), QString::fromStdString(text));
}

void MainFormWidget::showError(const std::string &text) { showStartupError(this, text); }

bool MainFormWidget::waitForJob(HistoryJob &job, const std::string &label) {
    // Uses the default kProgressDelayMs, not the history page's progressDelayMs.
    return serveEventsUntilDone(this, job, QString::fromStdString(label));
}

void MainFormWidget::closeForm() {
    // The flag lets closeEvent accept without asking the form again.
    closing_ = true;
    close();
}

bool MainFormWidget::raiseWindow(const std::string &caption) {
    const QString title = qs(caption);
    // False as soon as no window has that caption; the bring-to-front is then not tried.
    return findWindow(title) && bringWindowToFront(title);
}

bool MainFormWidget::startProgram(const std::filesystem::path &program) {
    std::string why;
    // The sibling starts in its own folder; on failure the reason is logged and false is returned.
    if (startSiblingProgram(program, program.parent_path(), why)) return true;
    deskLog().warn("{} could not be started: {}", program.string(), why);
    return false;
}

} // namespace porvan
