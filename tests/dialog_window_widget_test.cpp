// The real dialog window, offscreen, with QTest clicks: its controls as the
// template makes them, and the commands through the widgets.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include "AboutDlg.h"
#include "CloudPeer.h"
#include "DialogLayout.h"
#include "ReaderSimulator.h"
#include "Resource.h"
#include "SessionResolver.h"
#include "VelcaroDlg.h"
#include "VelcaroDlgWindow.h"
#include "WideText.h"
#include "WorkFolder.h"

using namespace std::chrono_literals;
using namespace znt::test;
using namespace velcaro;

namespace {

// The folder the test was started in (its build folder): artefacts go there.
std::filesystem::path &artefactFolder() {
    // A function-local static lets the environment record the folder once, before any test runs.
    static std::filesystem::path folder;
    return folder;
}

// A global environment creates the single QApplication that every test in this binary shares.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        artefactFolder() = std::filesystem::current_path();
        // The last argument 0 leaves any platform the caller has already set in place.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        if (!std::getenv("XDG_RUNTIME_DIR")) {
            runtime_ = (std::filesystem::temp_directory_path() / ("velcaro-xdg-" + std::to_string(getpid()))).string();
            std::filesystem::create_directories(runtime_);
            // The XDG runtime folder must be private to its owner, so the permissions are limited
            // to the owner.
            std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
            setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        }
        // QApplication keeps a reference to argc and argv, so both must outlive it; static storage
        // ensures that.
        static int argc = 1;
        static char name[] = "dialog_window_widget_test";
        static char *argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    void TearDown() override {
        delete app_;
        // The folder is removed only when this environment created it.
        if (!runtime_.empty()) std::filesystem::remove_all(runtime_);
    }

private:
    QApplication *app_ = nullptr;
    std::string runtime_;
};

// Storing the result forces the environment to be registered during static initialisation, before
// any test runs.
const auto *const registered = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Lets inspect look at the next modal box, then closes it with its default.
void closeNextModal(std::function<void(QWidget *)> inspect) {
    // A zero-delay timer lets the click start the modal's event loop before this code looks for
    // the modal. It waits up to 5 s; if no modal shows, inspect never runs and the test sees its
    // captured values still empty.
    QTimer::singleShot(0, [inspect] {
        QWidget *modal = nullptr;
        if (!QTest::qWaitFor([&] { return (modal = QApplication::activeModalWidget()) != nullptr; }, 5000)) return;
        inspect(modal);
        // Accepting ends the modal loop, so the click that opened it returns.
        static_cast<QDialog *>(modal)->accept();
    });
}

// The widget that Tab moves to: the next one in the focus chain that takes
// focus by Tab.
QWidget *nextTabStop(QWidget *from) {
    QWidget *next = from->nextInFocusChain();
    while (next != from && !(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
    return next;
}

class WindowTest : public ::testing::Test {
protected:
    // The serial port and Config.ini exist before initDialog, and the port list check in
    // ControlsFollowTheTemplate relies on that.
    WindowTest() {
        work.addSerialPort("ttyUSB0", sim.path());
        work.write("Config.ini", "[Setting]\nzntsvr.host=127.0.0.1\nzntsvr.port=" + peer.portText() +
                                     "\nlickey.option=1\n");
        // Each agent client reads the test's sysfs and dev trees and key file, and its short load
        // pause keeps the tests fast.
        dlg.clientSetUp = [this](ZNTClient &client) {
            client.sysfsRoot = work.sysRoot();
            client.devRoot = work.devRoot();
            client.clientKeyFile = work.keyFile();
            client.loadPause = 20ms;
        };
        window.setMessages(&dlg);
        window.initDialog();
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // The destructor body runs before dlg, the last member, is destroyed, so clearing the link
    // keeps the window from holding a pointer to a destroyed dialog.
    ~WindowTest() override { window.setMessages(nullptr); }

    template <typename T> T *widget(int id) {
        // Controls are found by the object name built from their resource id, and the id is
        // printed when one is missing.
        auto *found = window.findChild<T *>(controlObjectName(id));
        EXPECT_NE(found, nullptr) << id;
        return found;
    }
    void click(int id) { QTest::mouseClick(widget<QPushButton>(id), Qt::LeftButton); }
    QString logText() { return widget<QPlainTextEdit>(IDC_EDIT_LOG)->toPlainText(); }

    SessionResolver names;
    WorkFolder work;
    ReaderSimulator sim;
    CloudPeer peer;
    VelcaroDlgWindow window;
    // Declared last, so window already exists when dlg is built with a reference to it.
    CVelcaroDlg dlg{window};
};

TEST_F(WindowTest, ControlsFollowTheTemplate) {
    const QSize base = dialogBaseUnits(window.font());
    ASSERT_GT(base.width(), 0);
    // The expected size is the template's 401 x 243 dialog units converted with the font's base
    // units.
    EXPECT_EQ(window.size(), mapDialogRect(QRect(0, 0, 401, 243), base).size());
    EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "fixed size";
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(window.windowTitle(), "Velcaro");
    EXPECT_FALSE(window.windowIcon().isNull());

    QWidget *previousFocus = nullptr;
    for (const auto &c : MAIN_DIALOG_CONTROLS) {
        QWidget *w = window.findChild<QWidget *>(controlObjectName(c.id));
        ASSERT_NE(w, nullptr) << c.id;
        QRect expected = mapDialogRect(QRect(c.x, c.y, c.width, c.height), base);
        EXPECT_EQ(w->pos(), expected.topLeft()) << c.id;
        EXPECT_EQ(w->width(), expected.width()) << c.id;
        // Only combo boxes skip the height check.
        if (c.kind != ControlKind::ComboBox) {
            EXPECT_EQ(w->height(), expected.height()) << c.id;
        }
        EXPECT_FALSE(w->isHidden()) << c.id << " (both option rows are shown)";
        const QString caption = QString::fromUtf8(c.caption);
        if (auto *b = qobject_cast<QAbstractButton *>(w)) {
            EXPECT_EQ(b->text(), caption) << c.id;
        }
        if (auto *l = qobject_cast<QLabel *>(w)) {
            EXPECT_EQ(l->text(), caption) << c.id;
            EXPECT_EQ(l->focusPolicy(), Qt::NoFocus);
        } else {
            // Labels are skipped; every other control must be reached by Tab from the one before
            // it in the template.
            if (previousFocus) {
                EXPECT_EQ(nextTabStop(previousFocus), w) << "tab order at " << c.id;
            }
            previousFocus = w;
        }
    }
    EXPECT_TRUE(widget<QPushButton>(IDOK)->isDefault());
    EXPECT_TRUE(widget<QLineEdit>(IDC_EDIT_DEVICEID)->isReadOnly());
    EXPECT_TRUE(widget<QLineEdit>(IDC_EDIT_RUNSTATE)->isReadOnly());
    EXPECT_FALSE(widget<QLineEdit>(IDC_EDIT_SAMID)->isReadOnly());
    auto *log = widget<QPlainTextEdit>(IDC_EDIT_LOG);
    EXPECT_FALSE(log->isReadOnly());
    EXPECT_EQ(log->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_FALSE(widget<QComboBox>(IDC_COMBO_PORT)->isEditable());
    // The first port entry is the simulator's device under the work folder's dev root.
    EXPECT_EQ(widget<QComboBox>(IDC_COMBO_PORT)->itemText(0), QString::fromStdWString(widen(work.devRoot() + "/ttyUSB0")));

    // One picture of the dialog, under the CJK font, for a person to look at.
    EXPECT_TRUE(QFontInfo(window.font()).family().contains("WenQuanYi")) << QFontInfo(window.font()).family().toStdString();
    dlg.appendLog(L"读卡成功!");
    QImage shot = window.grab().toImage();
    // The grab is in device pixels, so the expected size is the window size times the pixel ratio.
    EXPECT_EQ(shot.size(), window.size() * window.devicePixelRatio());
    EXPECT_TRUE(shot.save(QString::fromStdString((artefactFolder() / "dialog_window.png").string())));
}

TEST_F(WindowTest, TheKeyIsNeverShownInClear) {
    auto *key = widget<QLineEdit>(IDC_EDIT_KEY);
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    QTest::keyClicks(key, "0011223344556677");
    EXPECT_EQ(key->text(), "0011223344556677");
    EXPECT_EQ(key->displayText().indexOf("0011"), -1);
    dlg.UpdateData(true);
    EXPECT_EQ(dlg.keyText, L"0011223344556677");
}

TEST_F(WindowTest, SamIdButtonsFillTheEdit) {
    click(IDC_BUTTON_GENSAMID);
    const QString generated = widget<QLineEdit>(IDC_EDIT_SAMID)->text();
    // Matches the whole id: "05.", "03" or "13", then an 8-digit field and two 10-digit fields,
    // joined by dashes.
    EXPECT_TRUE(QRegularExpression(R"(^05\.(03|13)-\d{8}-\d{10}-\d{10}$)").match(generated).hasMatch()) << generated.toStdString();
    click(IDC_BUTTON_NEXTSAMID);
    const QString next = widget<QLineEdit>(IDC_EDIT_SAMID)->text();
    // The next id keeps the first 15 characters. The 10-digit field after them goes up by one and
    // wraps at 2^32, so 4294967295 is followed by 0.
    EXPECT_EQ(next.left(15), generated.left(15));
    EXPECT_EQ(next.mid(15, 10).toULongLong(), (generated.mid(15, 10).toULongLong() + 1) % 4294967296ull);
}

TEST_F(WindowTest, StartWithoutAPortShowsTheMessageBox) {
    // An empty combo means no port is selected when Start is clicked.
    widget<QComboBox>(IDC_COMBO_PORT)->clear();
    QString text;
    closeNextModal([&](QWidget *modal) {
        text = static_cast<QMessageBox *>(modal)->text();
        EXPECT_EQ(modal->windowTitle(), "Velcaro");
    });
    click(IDC_BUTTON_STARTSTOP);
    EXPECT_EQ(text, "请选择读卡设备端口");
    // The button still shows its start caption, so the service never started.
    EXPECT_EQ(widget<QPushButton>(IDC_BUTTON_STARTSTOP)->text(), "启动服务");
}

TEST_F(WindowTest, StartShowsTheCardReadStopGoesIdle) {
    CardRead read;
    read.payloads = {{0x0A, 0x0B}};
    read.afterPara = 0x22;
    read.startDelayMs = 100;
    // The simulator plays one card read with two payload bytes, 100 ms after it starts.
    sim.model().playCardRead(read);
    click(IDC_BUTTON_STARTSTOP);
    EXPECT_EQ(widget<QPushButton>(IDC_BUTTON_STARTSTOP)->text(), "停止服务");
    EXPECT_EQ(widget<QLineEdit>(IDC_EDIT_RUNSTATE)->text(), "读卡服务运行中...");
    EXPECT_FALSE(widget<QPushButton>(IDC_BUTTON_REFRESH)->isEnabled());
    EXPECT_TRUE(widget<QPushButton>(IDC_BUTTON_GENSAMID)->isHidden());
    // The 500 ms timer brings the agent's messages into the log window.
    EXPECT_TRUE(QTest::qWaitFor([&] { return logText().contains("读卡成功!"); }, 10000)) << logText().toStdString();
    EXPECT_EQ(widget<QLineEdit>(IDC_EDIT_DEVICEID)->text().toStdString(), sim.model().serialNumber());

    click(IDC_BUTTON_STARTSTOP);
    EXPECT_EQ(widget<QPushButton>(IDC_BUTTON_STARTSTOP)->text(), "启动服务");
    EXPECT_EQ(widget<QLineEdit>(IDC_EDIT_RUNSTATE)->text(), "读卡服务已停止");
    EXPECT_TRUE(widget<QPushButton>(IDC_BUTTON_REFRESH)->isEnabled());
    EXPECT_FALSE(widget<QPushButton>(IDC_BUTTON_GENSAMID)->isHidden());
    // The agent stops after the click returns, so the test waits for it to stop running.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dlg.agentClient->running; }, 10000));
}

TEST_F(WindowTest, TheAboutBoxComesFromTheWindowMenu) {
    QMenu *menu = window.windowMenu();
    // The window menu holds exactly a separator followed by the About action.
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_TRUE(menu->actions()[0]->isSeparator());
    QAction *about = menu->actions()[1];
    EXPECT_EQ(about->text(), "关于 Velcaro(&A)...");
    QString caption, label;
    closeNextModal([&](QWidget *modal) {
        caption = modal->windowTitle();
        // The last label with text wins, which is the box's caption line.
        for (auto *l : modal->findChildren<QLabel *>())
            if (!l->text().isEmpty()) label = l->text();
    });
    about->trigger();
    EXPECT_EQ(caption, "关于 Velcaro");
    EXPECT_EQ(label, "Velcaro，版本 1.0");
}

TEST_F(WindowTest, LogWindowKeepsAThousandLines) {
    auto *log = widget<QPlainTextEdit>(IDC_EDIT_LOG);
    for (int i = 0; i < 1005; ++i) dlg.appendLog(std::to_wstring(i));
    EXPECT_EQ(log->document()->blockCount(), 1001) << "1000 lines and the empty one after the last break";
    EXPECT_TRUE(log->document()->firstBlock().text().endsWith(" 5"));
    // The last block is the empty one after the final break, so the last line is the block before
    // it.
    EXPECT_TRUE(log->document()->lastBlock().previous().text().endsWith(" 1004"));
    EXPECT_TRUE(log->hasFocus());
}

TEST_F(WindowTest, EscapeEndsTheDialog) {
    QTest::keyClick(&window, Qt::Key_Escape);
    // Escape ends the dialog, which leaves the window hidden.
    EXPECT_FALSE(window.isVisible());
}

} // namespace
