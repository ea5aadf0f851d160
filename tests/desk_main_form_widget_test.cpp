// The main form's widgets, offscreen, over fake process-wide parts: the
// pages and their buttons, the keep-time key filter, the photo's cut-away
// background, the red self-test line, what other programs may send, and
// screenshots of the read page, the configuration page and a self test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include <QApplication>
#include <QBuffer>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRadioButton>
#include <QStackedWidget>
#include <QSvgRenderer>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

#include "Frm_MessageO.h"
#include "Frm_MessageT.h"
#include "ImageBtn.h"
#include "MainFormWidget.h"
#include "MainWindowTarget.h"
#include "SpeedButton.h"
#include "SpinnerImage.h"
#include "WindowRegistry.h"
#include "WorkFolder.h"
#include "desk/DeskQtTest.h"
#include "desk/FakeDeskSystem.h"

namespace fs = std::filesystem;
using namespace porvan;

namespace {

// The returned pointer is kept in a namespace-scope constant only so that registering the Qt test
// environment happens during static initialisation, before any test of this file runs; gtest owns
// the environment from then on.
const auto *const registered =
    ::testing::AddGlobalTestEnvironment(new porvan::test::DeskQtEnvironment("desk_main_form_widget_test"));

// Counts each page hook the form calls, so a test can tell from the numbers whether a button
// switch opened, refreshed or printed the history.
class CountingHooks : public HistoryPageHooks {
public:
    int prepared = 0, allRecords = 0, printed = 0;
    void prepareOpen() override { ++prepared; }
    void showAllRecords() override { ++allRecords; }
    void printShownCard(const CardRecord &, const std::string &) override { ++printed; }
};

// A photo as the decoder leaves it: a person on a plain white ground.
std::string photoBitmap() {
    // 102 by 126 is the size the read page's PhotoPanel is expected to take, and the white fill is
    // the ground that the form's mask should cut away.
    QImage image(102, 126, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    // Without antialiasing the figure's edges are hard, with no blended pixels between the
    // figure's colour and the white ground.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3B, 0x4A, 0x5C));
    // The head spans x 31 to 71 and y 18 to 66, so the point (51, 40) checked later lies inside
    // it, while the corner (0, 0) stays white.
    p.drawEllipse(QRect(31, 18, 40, 48));
    // The body runs from y 72 to 132, past the image's 126 rows; painting is clipped to the image,
    // so the shoulders end at its bottom edge.
    p.drawRoundedRect(QRect(14, 72, 74, 60), 24, 24);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Encoded as BMP into memory and handed back as raw bytes for work.write to store as
    // photo.bmp.
    image.save(&buffer, "BMP");
    return bytes.toStdString();
}

void saveShot(QWidget &widget, const char *file) {
    const QImage shot = widget.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    // Each screenshot goes into the shared artefact folder under the given file name.
    EXPECT_TRUE(shot.save(QString::fromStdString((porvan::test::artefactFolder() / file).string())));
}

// Presses OK on every box that comes up while act runs.
void answeringBoxes(MainFormWidget &w, const std::function<void()> &act) {
    // Timeouts are delivered only while some event loop runs inside act, such as one kept running
    // while a box is open; the timer dies when this function returns, so it answers no box after
    // act has ended.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&w] {
        // Both box kinds are checked on each tick, and OK is pressed on whichever one is visible.
        if (w.Frm_MessageO->isVisible()) w.Frm_MessageO->SB_OK->click();
        if (w.Frm_MessageT->isVisible()) w.Frm_MessageT->SB_OK->click();
    });
    timer.start(20);
    act();
}

class MainFormWidgetTest : public ::testing::Test {
protected:
    MainFormWidgetTest() {
        ::setenv(kProgramFolderEnv, work.path().c_str(), 1);
        // A fixed clock makes the time label deterministic: 2026-12-16 10:30:00 is what the first
        // test expects.
        setClock([] { return DateTime{2026, 12, 16, 10, 30, 0}; });
        // The record the fake reader hands over whenever a test calls placeCard, unless a test
        // replaces it.
        system.readerObject.record = test::makeCard("11010119800102001X", "张三丰");
        widget = std::make_unique<MainFormWidget>(system, target);
        // A null page keeps the form's own empty find page, while the hooks still receive the page
        // calls that the tests count.
        widget->setHistoryPage(nullptr, &hooks);
        widget->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
    }
    ~MainFormWidgetTest() override {
        // The widget is destroyed first, so whatever it does while going away still sees the fixed
        // clock and the program folder.
        widget.reset();
        setClock({});
        ::unsetenv(kProgramFolderEnv);
    }
    // wParam is always 0 here; only the message and lParam vary.
    void send(unsigned msg, std::intptr_t lParam = 0) { target.send(msg, 0, lParam); }
    // First the poll result reporting a card read, then WM_ADDRESSREAD; after both, the read page
    // shows the fake reader's record.
    void placeCard() {
        send(WM_POLLRESULT, kPollCardRead);
        send(WM_ADDRESSREAD);
    }

    znt::test::WorkFolder work;
    test::FakeDeskSystem system;
    MainWindowTarget target;
    CountingHooks hooks;
    // Held by pointer so that the constructor can set the folder and the clock before the form is
    // built, and the destructor can drop the form before undoing them.
    std::unique_ptr<MainFormWidget> widget;
};

TEST_F(MainFormWidgetTest, IsTheFramelessCaptionedFormWithTheThreePages) {
    MainFormWidget &w = *widget;
    EXPECT_EQ(w.size(), QSize(800, 600));
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("第二代居民身份证阅读软件"));
    // The pages are told apart by object name, in the order readcard, find, config.
    ASSERT_EQ(w.Notebook1->count(), 3);
    EXPECT_EQ(w.Notebook1->widget(0)->objectName(), QStringLiteral("readcard"));
    EXPECT_EQ(w.Notebook1->widget(1)->objectName(), QStringLiteral("find"));
    EXPECT_EQ(w.Notebook1->widget(2)->objectName(), QStringLiteral("config"));
    EXPECT_EQ(w.Lab_StatusMsg->text(), QStringLiteral("初始化成功"));
    EXPECT_EQ(w.lab_page->text(), QStringLiteral("读卡页面(自动读卡)"));
    EXPECT_EQ(w.Lab_timenow->text(), QStringLiteral("2026-12-16 10:30:00"));
    EXPECT_FALSE(w.SB_about->isVisible());
    EXPECT_FALSE(w.SB_update->isVisible());
}

TEST_F(MainFormWidgetTest, PageButtonsSwitchThePages) {
    MainFormWidget &w = *widget;
    QTest::mouseClick(w.SB_config, Qt::LeftButton);
    EXPECT_EQ(w.Notebook1->currentWidget(), w.configPage);
    EXPECT_EQ(w.lab_page->text(), QStringLiteral("设置页面"));
    // On the configuration page, Lab_FindConfig takes the place of the status strip.
    EXPECT_TRUE(w.Lab_FindConfig->isVisible());
    EXPECT_FALSE(w.Lab_StatusMsg->isVisible());
    EXPECT_EQ(w.R_TestInto->toPlainText(), QStringLiteral("请按“测试”按钮进行测试。"));
    QTest::mouseClick(w.SB_find, Qt::LeftButton);
    EXPECT_EQ(w.Notebook1->currentWidget(), w.findPage);
    // Switching to the empty find page calls showAllRecords once.
    EXPECT_EQ(hooks.allRecords, 1);
    QTest::mouseClick(w.SB_readcard, Qt::LeftButton);
    EXPECT_EQ(w.Notebook1->currentWidget(), w.readPage);
    EXPECT_TRUE(w.GIFImage->isVisible());
}

TEST_F(MainFormWidgetTest, TheHistoryPageTakesThePlaceOfTheEmptyFindPage) {
    MainFormWidget &w = *widget;
    auto *page = new QWidget;
    // The new page replaces index 1 and takes the object name "find", so the count stays three.
    w.setHistoryPage(page, &hooks);
    EXPECT_EQ(w.Notebook1->count(), 3);
    EXPECT_EQ(w.Notebook1->widget(1), page);
    EXPECT_EQ(page->objectName(), QStringLiteral("find"));
    QTest::mouseClick(w.SB_find, Qt::LeftButton);
    EXPECT_EQ(w.Notebook1->currentWidget(), page);
    // With a real page, the switch calls prepareOpen.
    EXPECT_EQ(hooks.prepared, 1);
}

TEST_F(MainFormWidgetTest, KeepTimeTakesDigitsOnlyAndAtMostFour) {
    MainFormWidget &w = *widget;
    QTest::mouseClick(w.SB_config, Qt::LeftButton);
    // Choosing RB_Keep enables Pan_Delay, which holds the keep-time field.
    w.RB_Keep->click();
    ASSERT_TRUE(w.Pan_Delay->isEnabled());
    w.E_delaytime->clear();
    w.E_delaytime->setFocus();
    // The letters, the blank, the minus and the dot are dropped; 1, 2, 3 and 4 get in; the 5 is
    // refused because four digits are already there, which leaves 1234.
    QTest::keyClicks(w.E_delaytime, "a1b2 -3.45");
    EXPECT_EQ(w.E_delaytime->text(), QStringLiteral("1234"));
    // At the four-digit limit, editing keys such as Backspace still work.
    QTest::keyClick(w.E_delaytime, Qt::Key_Backspace);
    EXPECT_EQ(w.E_delaytime->text(), QStringLiteral("123"));
}

TEST_F(MainFormWidgetTest, KeepTimeLetsTabThroughAndFiltersPastedAndComposedText) {
    MainFormWidget &w = *widget;
    QTest::mouseClick(w.SB_config, Qt::LeftButton);
    w.RB_Keep->click();
    w.E_delaytime->setFocus();
    w.E_delaytime->setText(QStringLiteral("60"));
    // Pasted text with a blank or a letter is refused whole.
    w.E_delaytime->insert(QStringLiteral(" 9x"));
    EXPECT_EQ(w.E_delaytime->text(), QStringLiteral("60"));
    // So is an input method's commit; digits get in.
    QInputMethodEvent letters;
    // A commit mixing a full-width nine with a letter leaves the text at 60.
    letters.setCommitString(QStringLiteral("９x"));
    QApplication::sendEvent(w.E_delaytime, &letters);
    EXPECT_EQ(w.E_delaytime->text(), QStringLiteral("60"));
    QInputMethodEvent digits;
    digits.setCommitString(QStringLiteral("5"));
    QApplication::sendEvent(w.E_delaytime, &digits);
    // A plain 5 is appended, giving 605, still under four digits.
    EXPECT_EQ(w.E_delaytime->text(), QStringLiteral("605"));
    // Tab moves on.
    QTest::keyClick(w.E_delaytime, Qt::Key_Tab);
    EXPECT_NE(w.focusWidget(), w.E_delaytime);
}

TEST_F(MainFormWidgetTest, TabGoesDownThePageButtonsThenIntoThePageAndEnterPressesThem) {
    MainFormWidget &w = *widget;
    w.activateWindow();
    // Neither caption button takes focus, so Enter can never reach them.
    EXPECT_EQ(w.ImageBtn1->focusPolicy(), Qt::NoFocus); // never minimised by Enter
    EXPECT_EQ(w.IMG_Exit->focusPolicy(), Qt::NoFocus);
    w.SB_readcard->setFocus(Qt::TabFocusReason);
    // The expected Tab order; the loop starts at 1 because order[0] already has focus.
    const std::vector<QWidget *> order{w.SB_readcard, w.SB_find, w.SB_config, w.SB_close, w.PrintBtn};
    for (std::size_t i = 1; i < order.size(); ++i) {
        QTest::keyClick(w.focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(w.focusWidget(), order[i]) << "step " << i;
    }
    w.SB_config->setFocus(Qt::TabFocusReason);
    // Return on a focused page button clicks it, as the mouse would.
    QTest::keyClick(w.SB_config, Qt::Key_Return);
    EXPECT_EQ(w.Notebook1->currentWidget(), w.configPage);
}

TEST_F(MainFormWidgetTest, AReadNotStoredSaysWhyInTheStatusStrip) {
    // The fake's save reports dates that do not convert; the form still hands the read to the
    // save, and the strip gives the reason.
    system.saveOutcome = SaveOutcome::NotStoredDates;
    placeCard();
    EXPECT_EQ(system.saved.size(), 1u);
    EXPECT_EQ(widget->Lab_StatusMsg->text(), QStringLiteral("身份证日期无法识别，本次读卡信息未存储"));
    // With a database error as the outcome, the strip's reason changes to match.
    system.saveOutcome = SaveOutcome::NotStoredError;
    system.readerObject.record = test::makeCard("110101199001020022", "李四");
    placeCard();
    EXPECT_EQ(widget->Lab_StatusMsg->text(), QStringLiteral("数据库出错，本次读卡信息未存储"));
}

TEST_F(MainFormWidgetTest, AFailingSdkSaysSoInABoxBeforeTheFormCloses) {
    MainFormWidget &w = *widget;
    // A process-wide flag that makes the next WM_THREADENDED count as the SDK failing; it is reset
    // at the end because it outlives this test.
    sdkFailed = true;
    QString said;
    QTimer timer;
    // While the box is up, its caption is kept and the form is checked to be still visible; Return
    // on the box's focused widget then dismisses it.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!w.Frm_MessageO->isVisible()) return;
        said = w.Frm_MessageO->Lab_Caption->text();
        EXPECT_TRUE(w.isVisible()); // still up while the box says why
        QTest::keyClick(w.Frm_MessageO->focusWidget(), Qt::Key_Return);
    });
    timer.start(20);
    // Posted, not sent, so it is delivered only when qWaitFor processes events.
    target.post(WM_THREADENDED, 0, 0);
    // qWaitFor keeps processing events for up to 5000 ms, until the form has hidden itself.
    EXPECT_TRUE(QTest::qWaitFor([&w] { return !w.isVisible(); }, 5000));
    sdkFailed = false;
    EXPECT_EQ(said.toStdString(), mainText::kSdkFailedClosing);
}

TEST_F(MainFormWidgetTest, TheSpinnerTurnsOnlyWhileThePollingThreadReads) {
    MainFormWidget &w = *widget;
    auto turning = [&w] { return w.GIFImage->turning(); };
    EXPECT_TRUE(turning());
    // A cancelled exit leaves reading paused: the spinner stands.
    QTimer timer;
    // Cancel is pressed on the exit question, so the exit is abandoned.
    QObject::connect(&timer, &QTimer::timeout, [&w] {
        if (w.Frm_MessageT->isVisible()) w.Frm_MessageT->SB_Cancel->click();
    });
    timer.start(20);
    QTest::mouseClick(w.SB_close, Qt::LeftButton);
    EXPECT_TRUE(w.GIFImage->isVisible());
    EXPECT_FALSE(turning());
    // Going back to the read page makes the spinner turn again.
    QTest::mouseClick(w.SB_readcard, Qt::LeftButton);
    EXPECT_TRUE(turning());
}

// Start-up's notices (a busy or changing history) show in a window of their
// own while the form is created; the form is not shown before that has ended.
TEST(MainFormStartup, ANoticeShowsInAWindowOfItsOwnAndNotTheForm) {
    // Without the fixture, the test sets and clears the program folder itself and never shows the
    // form.
    znt::test::WorkFolder work;
    ::setenv(kProgramFolderEnv, work.path().c_str(), 1);
    test::FakeDeskSystem system;
    system.startupNotices = {"正在升级历史数据库，请稍候..."};
    std::vector<QString> shown;
    bool formVisible = true;
    // The fake calls this while its notice is up; it records whether the main form is visible and
    // the text of any visible QLabel window, and saves that window as a screenshot.
    system.duringNotice = [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *mainForm = qobject_cast<MainFormWidget *>(w)) formVisible = mainForm->isVisible();
            else if (auto *label = qobject_cast<QLabel *>(w); label && label->isVisible()) {
                shown.push_back(label->text());
                label->grab().save(QString::fromStdString((porvan::test::artefactFolder() / "desk_startup_notice.png").string()));
            }
        }
    };
    MainWindowTarget target;
    {
        // Construction alone runs the start-up notices; the inner block destroys the form before
        // the environment variable is removed.
        MainFormWidget w(system, target);
        EXPECT_FALSE(formVisible);
        EXPECT_EQ(shown, std::vector<QString>{QStringLiteral("正在升级历史数据库，请稍候...")});
        // The notice window is released before the constructor returns.
        EXPECT_EQ(w.startupNotice, nullptr); // gone once the creation ended
    }
    ::unsetenv(kProgramFolderEnv);
}

TEST(MainFormWithoutSdk, TheSelfTestSaysThereIsNoSdkAndTheSpinnerStands) {
    znt::test::WorkFolder work;
    ::setenv(kProgramFolderEnv, work.path().c_str(), 1);
    test::FakeDeskSystem system;
    // With no SDK, the fake's message becomes the self test's only result line, after "调用结果：".
    system.sdkOk = false;
    system.sdkMessage = "错误：未打开libcardsdk.so！请确保libcardsdk.so与执行文件在同一目录下！";
    MainWindowTarget target;
    {
        MainFormWidget w(system, target);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        // Without an SDK nothing polls, so the spinner does not turn, even on a shown form.
        EXPECT_FALSE(w.GIFImage->turning());
        QTest::mouseClick(w.SB_config, Qt::LeftButton);
        QTest::mouseClick(w.sb_SimpleTest, Qt::LeftButton);
        EXPECT_EQ(w.R_TestInto->toPlainText(),
                  QStringLiteral("测试结果:\n调用结果：") + QString::fromStdString(system.sdkMessage) + QStringLiteral("\n"));
    }
    ::unsetenv(kProgramFolderEnv);
}

TEST_F(MainFormWidgetTest, RadioButtonsGreyThePanels) {
    MainFormWidget &w = *widget;
    QTest::mouseClick(w.SB_config, Qt::LeftButton);
    w.RB_nCyc->click();
    EXPECT_FALSE(w.Pan_Keep->isEnabled());
    // A disabled radio button's text is drawn in grey 128.
    EXPECT_EQ(w.RB_Keep->palette().color(QPalette::Disabled, QPalette::WindowText), QColor(128, 128, 128));
    w.RB_Cyc->click();
    EXPECT_TRUE(w.Pan_Keep->isEnabled());
    EXPECT_FALSE(w.Pan_Delay->isEnabled()); // the keep choice is "do not keep"
    w.RB_Keep->click();
    EXPECT_TRUE(w.Pan_Delay->isEnabled());
}

TEST_F(MainFormWidgetTest, ReadPageShowsTheCardWithItsPhotoCutOut) {
    work.write("photo.bmp", photoBitmap());
    placeCard();
    MainFormWidget &w = *widget;
    EXPECT_EQ(w.l_Name->text(), QStringLiteral("张三丰"));
    EXPECT_EQ(w.l_IDCardNum->text(), QStringLiteral("11010119800102001X"));
    // The birth date is spread out with blanks: 1980, five blanks, 01, four blanks, 02.
    EXPECT_EQ(w.l_Birthdau->text(), QStringLiteral("1980     01    02"));
    EXPECT_EQ(w.l_To->text(), QStringLiteral("2035.07.14"));
    EXPECT_EQ(w.l_addAddress1->text(), QStringLiteral("北京市西城区德胜门外大街1号"));
    EXPECT_EQ(w.Lab_StatusMsg->text(), QStringLiteral("...读取信息成功..."));
    EXPECT_EQ(w.lab_StatusPort->text(), QStringLiteral("USB口1001"));
    ASSERT_TRUE(w.PhotoPanel->isVisible());
    EXPECT_EQ(w.PhotoPanel->size(), QSize(102, 126));
    // The mask leaves out the white corner and keeps (51, 40), which lies inside the head whose
    // centre is (51, 42).
    EXPECT_FALSE(w.PhotoPanel->mask().contains(QPoint(0, 0)));   // white ground
    EXPECT_TRUE(w.PhotoPanel->mask().contains(QPoint(51, 40)));  // the face
    saveShot(w, "desk_main_read_page.png");

    // A no-card poll clears the labels, hides the photo and asks for the card again.
    send(WM_POLLRESULT, kPollNoCard);
    EXPECT_EQ(w.l_Name->text(), QString());
    EXPECT_FALSE(w.PhotoPanel->isVisible());
    EXPECT_EQ(w.Lab_StatusMsg->text(), QStringLiteral("...请重新放置身份证..."));
}

// The card's longest texts are shown whole on the read page: a name of 15
// characters (the card's most), an address of 35 and an authority of 15 (the record's most),
// smaller where the design's size does not hold them; common ones keep it.
TEST_F(MainFormWidgetTest, TheLongestNameAddressAndAuthorityAreShownWhole) {
    work.write("photo.bmp", photoBitmap());
    const char *name = "阿卜杜热合曼·买买提艾力江古丽";
    const char *address = "新疆维吾尔自治区乌鲁木齐市天山区解放南路街道办事处幸福路社区一二三四号";
    const char *authority = "新疆生产建设兵团第十二师公安局";
    // QString::size counts UTF-16 units; each of these characters takes one, so the sizes equal
    // the character counts.
    ASSERT_EQ(QString::fromUtf8(name).size(), 15);
    ASSERT_EQ(QString::fromUtf8(address).size(), 35);
    ASSERT_EQ(QString::fromUtf8(authority).size(), 15);
    CardRecord card = test::makeCard("65010219800102001X", name);
    setField(card.Address, address);
    setField(card.Authority, authority);
    system.readerObject.record = card;
    placeCard();
    MainFormWidget &w = *widget;
    // wrapFlags chooses how the needed room is measured; all three entries use word wrap, so the
    // need comes from boundingRect within the label's contents rect.
    struct Shown {
        QLabel *label;
        const char *text;
        int wrapFlags;
    } shown[] = {{w.l_Name, name, Qt::TextWordWrap}, {w.l_Address, address, Qt::TextWordWrap},
                 {w.l_CheckDepartment, authority, Qt::TextWordWrap}};
    for (const Shown &s : shown) {
        SCOPED_TRACE(s.text);
        EXPECT_EQ(s.label->text(), QString::fromUtf8(s.text));
        const QFontMetrics fm(s.label->font());
        const QRect room = s.label->contentsRect();
        const QRect need = s.wrapFlags ? fm.boundingRect(room, s.wrapFlags, s.label->text())
                                       : QRect(0, 0, fm.horizontalAdvance(s.label->text()), fm.height());
        EXPECT_LE(need.width(), room.width());
        EXPECT_LE(need.height(), room.height());
        // The font may shrink to fit, but never below 10 pixels.
        EXPECT_GE(s.label->font().pixelSize(), 10);
    }
    // The name's label must end before the photo begins.
    EXPECT_LE(w.l_Name->geometry().right(), w.PhotoPanel->geometry().left());
    saveShot(w, "desk_main_read_page_longest.png");

    send(WM_POLLRESULT, kPollNoCard);
    system.readerObject.record = test::makeCard("11010119800102001X", "张三丰");
    placeCard();
    // After an ordinary card, all three labels return to the design's 13 pixels.
    for (QLabel *l : {w.l_Name, w.l_Address, w.l_CheckDepartment}) EXPECT_EQ(l->font().pixelSize(), 13);
}

TEST_F(MainFormWidgetTest, ConfigurationPageScreenshot) {
    MainFormWidget &w = *widget;
    QTest::mouseClick(w.SB_config, Qt::LeftButton);
    // Defaults of a fresh program folder: save on, cycle on, do not keep, keep time 60.
    EXPECT_TRUE(w.RB_Save->isChecked());
    EXPECT_TRUE(w.RB_Cyc->isChecked());
    EXPECT_TRUE(w.RB_NKeep->isChecked());
    EXPECT_EQ(w.E_delaytime->text(), QStringLiteral("60"));
    saveShot(w, "desk_main_config_page.png");
}

TEST_F(MainFormWidgetTest, SelfTestMarksTheFailingLineRed) {
    MainFormWidget &w = *widget;
    QTest::mouseClick(w.SB_config, Qt::LeftButton);
    QTest::mouseClick(w.sb_SimpleTest, Qt::LeftButton);
    // Clicking the test button made one call to the fake with mode 0.
    EXPECT_EQ(system.modes, (std::vector<int>{0}));
    // A card-number call returning -6 with no number makes the IINSNDN line a failure, shown as a
    // device connection error.
    system.readerObject.cardNumberResult = -6;
    system.readerObject.cardNumber = "";
    send(WM_SELFTEST);
    EXPECT_EQ(w.R_TestInto->toPlainText(),
              QStringLiteral("测试结果:\nSAM卡号:05.01-20240101-0001234567-1234567890\nIINSNDN号:调用结果：设备连接错误\n"));
    // Block 0 is the heading, block 1 the SAM line that passed, and block 2 the failing line.
    const QTextBlock failing = w.R_TestInto->document()->findBlockByNumber(2);
    const QTextBlock passing = w.R_TestInto->document()->findBlockByNumber(1);
    auto colourOf = [](const QTextBlock &b) { return b.begin().fragment().charFormat().foreground().color(); };
    EXPECT_EQ(colourOf(failing).red(), 0xD0);
    EXPECT_NE(colourOf(passing).red(), 0xD0);
    saveShot(w, "desk_main_self_test.png");
}

TEST_F(MainFormWidgetTest, ConfirmedExitWaitsForTheThreadThenCloses) {
    MainFormWidget &w = *widget;
    // OK on the exit question asks the thread to end, but the form stays up until WM_THREADENDED
    // arrives.
    answeringBoxes(w, [&] { QTest::mouseClick(w.SB_close, Qt::LeftButton); });
    EXPECT_TRUE(system.terminateRequested);
    EXPECT_TRUE(w.isVisible());
    target.post(WM_THREADENDED, 0, 0);
    EXPECT_TRUE(QTest::qWaitFor([&w] { return !w.isVisible(); }, 5000));
}

// Alt+F4 or the frame's close: the exit button's question, Cancel keeps
// the program running; OK ends the thread, whose end closes the form.
TEST_F(MainFormWidgetTest, TheWindowSystemsCloseAsksAsTheExitButtonDoes) {
    MainFormWidget &w = *widget;
    QStringList asked;
    // The pointer to member picks which button of the question box gets pressed; the timer belongs
    // to this call and stops once close returns.
    auto answering = [&](SpeedButton *TFrm_MessageT::*button) {
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (!w.Frm_MessageT->isVisible()) return;
            asked << w.Frm_MessageT->Lab_Caption->text();
            (w.Frm_MessageT->*button)->click();
        });
        timer.start(20);
        // close() from the window system brings up the same question as the exit button.
        w.close();
    };
    answering(&TFrm_MessageT::SB_Cancel);
    EXPECT_EQ(asked, QStringList{QStringLiteral("  是否确定退出?")});
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(system.terminateRequested);
    // After the cancel, reading stays paused, as it does after a cancelled exit button.
    EXPECT_FALSE(system.reading);
    answering(&TFrm_MessageT::SB_OK);
    EXPECT_EQ(asked.size(), 2);
    EXPECT_TRUE(system.terminateRequested);
    EXPECT_TRUE(w.isVisible());
    target.post(WM_THREADENDED, 0, 0);
    EXPECT_TRUE(QTest::qWaitFor([&w] { return !w.isVisible(); }, 5000));
}

// The session's end (SIGTERM) asks nothing.
TEST_F(MainFormWidgetTest, TheSessionsEndClosesWithoutAQuestion) {
    MainFormWidget &w = *widget;
    // endSession ends the thread without any box.
    w.endSession();
    EXPECT_FALSE(w.Frm_MessageT->isVisible());
    EXPECT_TRUE(system.terminateRequested);
    target.post(WM_THREADENDED, 0, 0);
    EXPECT_TRUE(QTest::qWaitFor([&w] { return !w.isVisible(); }, 5000));
}

TEST_F(MainFormWidgetTest, OtherProgramsMayOnlyAskForTheHistoryRefresh) {
    const QString caption = QStringLiteral("第二代居民身份证阅读软件");
    // The form becomes findable by its caption only after it has been registered, so this polls
    // for up to five seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return findWindow(caption); }, 5000));
    // A refresh request from outside runs showAllRecords once.
    EXPECT_TRUE(sendRefreshHistory(caption));
    EXPECT_EQ(hooks.allRecords, 1);
    // A poll result from outside would use the reader behind the polling
    // thread's back: it is refused.
    auto result = sendWindowMessage(caption, WM_THREADENDED, 0, 0);
    // The message was delivered, yet the reader is not marked gone and the form stays open.
    EXPECT_TRUE(result.has_value());
    EXPECT_FALSE(system.readerGone);
    EXPECT_TRUE(widget->isVisible());
}

} // namespace
