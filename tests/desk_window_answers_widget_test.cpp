// The window keeps answering while the history's work waits: the history
// page (published in the window registry) deletes while another process
// holds the history's write lock, searches through hostile rows, and the
// settings save waits for another process's lock on Quenda.ini, and the
// photo export reads the rows of a hostile search; meanwhile
// porvan-window-peer, a real child process, sends the window a registry
// message. Each waits for events: the answer comes while the work is still
// under way (the lock still held, the search still running), then the lock
// ends or the work is cancelled, and the history is as it should be.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressDialog>
#include <QTest>
#include <QTimer>

#include "HistoryPageWidget.h"
#include "HistoryWiring.h"
#include "HistoryWorker.h"
#include "JobWait.h"
#include "MainFrm.h"
#include "OutFileFrm.h"
#include "ShowIDInfoFrm.h"
#include "SpeedButton.h"
#include "SqlDb.h"
#include "WindowRegistry.h"
#include "desk/DeskQtTest.h"
#include "desk/FakeDeskSystem.h"
#include "desk/FakeMainFormView.h"
#include "desk/HistoryDbTest.h"
#include "desk/HistorySibling.h"
#include "iniunit.h"
#include "uDatebase.h"

namespace porvan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class NullTarget : public MessageTarget {
public:
    std::intptr_t send(unsigned, std::uintptr_t, std::intptr_t) override { return 0; }
    void post(unsigned, std::uintptr_t, std::intptr_t) override {}
};

constexpr unsigned kProbe = 0x400; // a message the window only acknowledges
const QString kCaption = QStringLiteral("窗口应答测试窗口");

// The page with its boxes answered by the test.
class TestPage : public HistoryPageWidget {
public:
    using HistoryPageWidget::HistoryPageWidget;
    void notice(const std::string &t) override { notices.push_back(t); }
    bool confirm(const std::string &) override {
        ++confirms;
        return true;
    }
    std::vector<std::string> notices;
    int confirms = 0;
};

// porvan-window-peer sending kProbe to the window, started from the event
// loop that serves the work's wait; then() runs once it has its answer.
class Probe {
public:
    explicit Probe(std::function<void(int code)> then) : then_(std::move(then)) {
        QObject::connect(&peer_, &QProcess::finished, [this](int code, QProcess::ExitStatus status) {
            code_ = status == QProcess::NormalExit ? code : -1;
            then_(code_);
        });
    }
    // Sends once the next event loop runs (the work's own, when started
    // just before the work).
    void sendSoon() {
        QTimer::singleShot(0, [this] {
            peer_.start(QStringLiteral(PORVAN_WINDOW_PEER),
                        {QStringLiteral("send"), kCaption, QString::number(kProbe), QStringLiteral("0"),
                         QStringLiteral("0"), QStringLiteral("60000")});
        });
    }
    int code() const { return code_; }

private:
    QProcess peer_;
    std::function<void(int)> then_;
    int code_ = -99;
};

class WindowAnswers : public test::HistoryDbTest {
protected:
    void SetUp() override {
        setenv("PORVAN_HOME", work_.path().c_str(), 1);
        // The last test's window going must not end this test's loops.
        QApplication::setQuitOnLastWindowClosed(false);
        test::HistoryDbTest::SetUp();
        if (HasFatalFailure()) return;
        addBareRows(6, "'甲'");
        // Another program's lock is waited for as long as it lasts.
        worker_.emplace(config_, std::chrono::minutes(5));
    }
    void TearDown() override { unsetenv("PORVAN_HOME"); }

    // The page, open on all records, published under kCaption; busyWhenAnswered
    // tells whether an operation was under way when the probe was answered.
    TestPage &openPage() {
        page_.emplace(*worker_);
        page_->setWindowTitle(kCaption);
        new WindowPublisher(&*page_, [this](unsigned m, std::uintptr_t, std::intptr_t) -> std::intptr_t {
            if (m == kProbe) busyWhenAnswered_ = page_->page().busy();
            return 0;
        });
        page_->show();
        EXPECT_TRUE(QTest::qWaitFor([] { return findWindow(kCaption); }, 20000));
        page_->hooks().prepareOpen();
        page_->hooks().showAllRecords();
        return *page_;
    }
    std::int64_t rowCount() { return conn_.db().queryInt64("SELECT count(*) FROM ReadHistoryRows"); }
    // Cancels the progress dialog of the work under way, once it shows.
    static void cancelProgress() {
        auto *timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, [timer] {
            if (auto *p = qobject_cast<QProgressDialog *>(QApplication::activeModalWidget())) {
                p->cancel();
                timer->deleteLater();
            }
        });
        timer->start(10);
    }

    std::optional<TestPage> page_;
    std::optional<bool> busyWhenAnswered_;
};

// ---- deletes meeting another program's lock --------------------------------------

struct LockedDeleteCase {
    const char *what;
    bool all;       // delete all, else the current row
    bool cancel;    // cancelled in its progress dialog, else the lock ends
    std::int64_t rowsAfter;
};

class LockedDelete : public WindowAnswers, public ::testing::WithParamInterface<LockedDeleteCase> {};

TEST_P(LockedDelete, TheWindowAnswersWhileItWaitsAndTheHistoryEndsWhole) {
    const LockedDeleteCase &c = GetParam();
    TestPage &page = openPage();
    page.progressDelayMs = 0;
    test::LockHolder holder(config_, test::LockHolder::kUntilReleased);
    ASSERT_TRUE(holder.locked());
    // The lock ends, or the work is cancelled, only once the window answered.
    Probe probe([&](int) {
        if (c.cancel) cancelProgress();
        else holder.release();
    });
    probe.sendSoon();
    if (c.all) page.SB_deleteall->click();
    else page.SB_delete->click();
    EXPECT_EQ(probe.code(), 0);
    EXPECT_EQ(busyWhenAnswered_, std::optional<bool>(true));
    EXPECT_TRUE(page.notices.empty()) << page.notices.front(); // a cancel says nothing more
    holder.release();
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_EQ(rowCount(), c.rowsAfter);
    EXPECT_FALSE(page.page().busy());
}

INSTANTIATE_TEST_SUITE_P(Deletes, LockedDelete,
                         ::testing::Values(LockedDeleteCase{"one_lock_ends", false, false, 5},
                                           LockedDeleteCase{"one_cancelled", false, true, 6},
                                           LockedDeleteCase{"all_lock_ends", true, false, 0},
                                           LockedDeleteCase{"all_cancelled", true, true, 6}),
                         [](const auto &info) { return std::string(info.param.what); });

// Two quick presses while the first delete waits for the lock: the second
// starts nothing, and one row goes.
TEST_F(WindowAnswers, TwoQuickPressesDeleteOnce) {
    TestPage &page = openPage();
    test::LockHolder holder(config_, test::LockHolder::kUntilReleased);
    ASSERT_TRUE(holder.locked());
    Probe probe([&](int) { holder.release(); });
    QTimer::singleShot(0, [&] {
        page.SB_delete->click(); // served by the first press's wait
        probe.sendSoon();
    });
    page.SB_delete->click();
    EXPECT_EQ(probe.code(), 0);
    EXPECT_EQ(page.confirms, 1);
    EXPECT_EQ(rowCount(), 5);
    EXPECT_EQ(page.l_SearchRecCount->text(), QStringLiteral("共有记录5条"));
}

// ---- a hostile search ------------------------------------------------------------

// Long addresses and a long text that almost matches everywhere: the
// window answers while the search runs, and its cancel stops it, the query
// in force and its page kept.
TEST_F(WindowAnswers, AHostileSearchLeavesTheWindowAnsweringAndItsCancelStopsIt) {
    test::siblingExec(config_, "INSERT INTO ReadHistoryRows(读卡时间, 身份证号码, 姓名, 家庭住址) "
                               "SELECT '2024-06-01 08:00:00', '110101199001019999', '长', " +
                                   test::repeatedSql('a', 1000000) + " FROM (SELECT 1 UNION ALL SELECT 2)");
    TestPage &page = openPage();
    page.page().setSearchTimeLimit(std::chrono::hours(1));
    const QString shown = page.l_SearchRecCount->text();
    // Each of the million places is tried against the whole text.
    const std::string pattern = std::string(20000, 'a') + "b";
    page.AddrChBox->click();
    page.AddrEdit->setMaxLength(static_cast<int>(pattern.size()));
    page.AddrEdit->setText(QString::fromStdString(pattern));
    Probe probe([&](int) { cancelProgress(); });
    probe.sendSoon();
    page.sb_SearchRec->click();
    EXPECT_EQ(probe.code(), 0);
    EXPECT_EQ(busyWhenAnswered_, std::optional<bool>(true));
    EXPECT_TRUE(page.notices.empty());
    EXPECT_EQ(page.page().currentQuery(), HistoryQuery::allRecords());
    EXPECT_EQ(page.l_SearchRecCount->text(), shown);
}

// ---- the photo export over a hostile search ---------------------------------------

struct NoDecoder : WltDecoder {
    int getBmp(const fs::path &) override { return -1; }
};

struct NullRenderer : CardRenderer {
    int saveCardData2Bmp(const RendererRecord &, const fs::path &) override { return 0; }
    int printCard(const fs::path &, int, int) override { return 0; }
};

// The search in force was quick when it ran; another program then wrote
// long addresses it almost matches everywhere. The export's rows are read
// on the worker: the window answers while they are read, and the form's
// cancel stops the read, nothing written.
TEST_F(WindowAnswers, ThePhotoExportReadsItsRowsWhileTheWindowAnswersAndItsCancelStopsIt) {
    TestPage &page = openPage();
    NoDecoder decoder;
    NullRenderer renderer;
    TOutFileFrm exportForm;
    TShowIDInfoFrm preview(renderer, decoder, [] { return std::int64_t(0); });
    wireHistoryPage({&page, &page, &conn_, &config_, &decoder, &exportForm, &preview});
    const std::string pattern = std::string(20000, 'a') + "b";
    test::siblingExec(config_, "INSERT INTO ReadHistoryRows(读卡时间, 身份证号码, 家庭住址) VALUES('2024-05-02 10:00:00', "
                               "'B1', " + test::repeatedSql('a', 20000) + " || 'b')");
    page.AddrChBox->click();
    page.AddrEdit->setMaxLength(static_cast<int>(pattern.size()));
    page.AddrEdit->setText(QString::fromStdString(pattern));
    page.sb_SearchRec->click();
    ASSERT_EQ(page.l_SearchRecCount->text(), QStringLiteral("共有记录1条"));
    test::siblingExec(config_, "INSERT INTO ReadHistoryRows(读卡时间, 身份证号码, 姓名, 家庭住址) "
                               "SELECT '2024-06-01 08:00:00', 'A' || x, '长', " +
                                   test::repeatedSql('a', 1000000) + " FROM (SELECT 1 AS x UNION ALL SELECT 2)");
    const fs::path folder = work_.path() / "photos";
    fs::create_directory(folder);

    std::vector<QString> questions;
    exportForm.askQuestion = [&](const QString &q) {
        questions.push_back(q);
        // The page shows itself again once the export has ended: on rows it
        // can count.
        conn_.db().exec("DELETE FROM ReadHistoryRows WHERE 身份证号码 LIKE 'A%'");
        return true;
    };
    // Still reading once the answer is in: the rows are read off the window's thread.
    std::optional<bool> exportingWhenAnswered;
    Probe probe([&](int) {
        exportingWhenAnswered = exportForm.exporting() && exportForm.result().rows == 0;
        exportForm.close(); // asks, and OK stops the export
    });
    bool probed = false;
    QTimer acting;
    QObject::connect(&acting, &QTimer::timeout, [&] {
        if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
            if (dialog->property("answered").toBool()) return;
            dialog->setProperty("answered", true);
            dialog->setDirectory(QString::fromStdString(folder.string()));
            QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
        } else if (!probed && exportForm.exporting()) {
            probed = true;
            probe.sendSoon();
        }
    });
    acting.start(20);
    page.OutFileBtn->click();
    acting.stop();
    EXPECT_EQ(probe.code(), 0);
    EXPECT_EQ(busyWhenAnswered_, std::optional<bool>(true));
    EXPECT_EQ(exportingWhenAnswered, std::optional<bool>(true));
    EXPECT_EQ(questions, std::vector<QString>{QStringLiteral("  是否确定退出?")});
    EXPECT_TRUE(exportForm.result().cancelled);
    EXPECT_EQ(exportForm.result().error, "");
    EXPECT_EQ(exportForm.result().rows, 0u);
    EXPECT_FALSE(exportForm.isVisible());
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_FALSE(page.page().busy());
    EXPECT_EQ(rowCount(), 7);
}

// ---- the settings save meeting another program's lock on Quenda.ini ---------------

// The main form with a view whose waits serve the event loop, as the
// window's do.
class ServingView : public test::FakeMainFormView {
public:
    bool waitForJob(HistoryJob &job, const std::string &label) override {
        waited.push_back(label);
        return serveEventsUntilDone(nullptr, job, QString::fromStdString(label), 0);
    }
    std::vector<std::string> waited;
};

struct LockedSaveCase {
    const char *what;
    bool cancel;
    const char *cycTime; // in the file afterwards
    std::vector<std::string> notices;
};

class LockedSave : public WindowAnswers, public ::testing::WithParamInterface<LockedSaveCase> {};

TEST_P(LockedSave, TheWindowAnswersWhileTheSaveWaits) {
    const LockedSaveCase &c = GetParam();
    ServingView view;
    test::FakeDeskSystem system;
    NullTarget target;
    TmainForm form(view, system, target);
    form.FormCreate();
    form.setWorker(&*worker_);
    form.SB_configClick();
    QWidget window;
    window.setWindowTitle(kCaption);
    new WindowPublisher(&window, [&](unsigned m, std::uintptr_t, std::intptr_t) -> std::intptr_t {
        if (m == kProbe) busyWhenAnswered_ = view.waited.size() == 1 && view.notices.empty();
        return 0;
    });
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([] { return findWindow(kCaption); }, 20000));

    // A second process holds the file's lock until its input ends.
    QProcess holder;
    holder.start(QStringLiteral("flock"), {QStringLiteral("-x"), QString::fromStdString((work_.path() / "Quenda.ini.lock").string()),
                                           QStringLiteral("-c"), QStringLiteral("echo locked; cat >/dev/null")});
    ASSERT_TRUE(holder.waitForReadyRead(20000));
    ASSERT_EQ(holder.readLine().trimmed(), QByteArray("locked"));
    Probe probe([&](int) {
        if (c.cancel) cancelProgress();
        else holder.closeWriteChannel();
    });
    probe.sendSoon();
    view.controls.delayText = "75";
    form.SB_SureClick();
    EXPECT_EQ(probe.code(), 0);
    EXPECT_EQ(busyWhenAnswered_, std::optional<bool>(true));
    EXPECT_EQ(view.waited, std::vector<std::string>{mainText::kSaving});
    EXPECT_EQ(view.notices, c.notices);
    holder.closeWriteChannel();
    EXPECT_TRUE(holder.state() == QProcess::NotRunning || holder.waitForFinished(20000));
    IniStruct stored;
    stored.IniStructLoad();
    EXPECT_EQ(stored.e_CycTime, c.cycTime);
}

INSTANTIATE_TEST_SUITE_P(Saves, LockedSave,
                         ::testing::Values(LockedSaveCase{"lock_ends", false, "75", {mainText::kSaved}},
                                           LockedSaveCase{"cancelled", true, "60", {}}),
                         [](const auto &info) { return std::string(info.param.what); });

} // namespace
} // namespace porvan

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new porvan::test::DeskQtEnvironment("desk_window_answers_widget_test"));
    return RUN_ALL_TESTS();
}
