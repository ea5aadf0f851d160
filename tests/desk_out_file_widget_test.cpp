// The photo export form over the export: the gauge and "完成" after a
// whole export, the question before closing a running or failed export,
// and the refresh held until the export has ended.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include "ImageBtn.h"
#include "OutFileFrm.h"
#include "SpeedButton.h"
#include "WorkFolder.h"
#include "desk/DeskQtTest.h"
#include "desk/RefreshGate.h"
#include "uPublic.h"

namespace fs = std::filesystem;
using namespace porvan;

namespace {

// Registers the desk Qt environment under this suite's name at static initialisation, before any
// test runs; the pointer is kept only so the call is made.
const auto *const registered =
    ::testing::AddGlobalTestEnvironment(new porvan::test::DeskQtEnvironment("desk_out_file_widget_test"));

struct NoDecoder : WltDecoder {
    // Answers -1 for every file handed to it, so no raw photo is ever decoded in these tests.
    int getBmp(const fs::path &) override { return -1; }
};

// Rows that let the test act while the export runs.
class SteppedRows : public PhotoRowSource {
public:
    explicit SteppedRows(int n) : n_(n) {}
    // Called with the 1-based number of the row before that row is filled, so a throw from it
    // leaves the row unread and a callback can click buttons or request refreshes while the export
    // is running.
    std::function<void(int row)> onRow;
    std::size_t count() override { return static_cast<std::size_t>(n_); }
    bool next(PhotoRow &row) override {
        if (at_ >= n_) return false;
        ++at_;
        if (onRow) onRow(at_);
        // IDs A1, A2, … are plain letters and digits, and every photo is 2003 bytes.
        row = {"A" + std::to_string(at_), "\xFF\xD8\xFF" + std::string(2000, 'j')};
        return true;
    }

private:
    // at_ counts the rows handed out; next returns false once it reaches n_, so count() and the
    // rows given always agree.
    int n_, at_ = 0;
};

struct OutFileFixture : ::testing::Test {
    znt::test::WorkFolder work;
    fs::path folder = work.path() / "photos";
    NoDecoder decoder;
    test::RefreshGate gate;
    TOutFileFrm form;
    std::vector<QString> questions, errors;
    // Returned to every question the form asks; tests set it to choose between closing and staying
    // open.
    bool answer = true;
    SteppedRows *rows = nullptr;
    // Read by the factory each time an export starts, so a change made before the next show
    // applies to that run.
    std::function<void(int)> onRow;

    void SetUp() override {
        fs::create_directory(folder);
        form.askQuestion = [this](const QString &q) {
            questions.push_back(q);
            return answer;
        };
        form.showError = [this](const QString &e) { errors.push_back(e); };
    }
    void exportRows(int n) {
        // Passes a factory rather than rows, so each show builds fresh SteppedRows starting again
        // at row 1.
        form.setExport(
            [this, n] {
                auto r = std::make_unique<SteppedRows>(n);
                r->onRow = onRow;
                return r;
            },
            folder, &decoder, [this] { return gate.hold(); });
    }
    bool runUntilEnded() {
        bool ended = false;
        // Connected before show() so an exportEnded emitted during show is not missed.
        auto c = QObject::connect(&form, &TOutFileFrm::exportEnded, [&] { ended = true; });
        form.show();
        bool ok = QTest::qWaitFor([&] { return ended; }, 10000);
        // Disconnecting is needed because the lambda refers to the local ended, which is gone once
        // this returns.
        QObject::disconnect(c);
        return ok;
    }
    std::size_t filesWritten() {
        // Counts every entry in the folder, not just regular files.
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }
};

} // namespace

TEST_F(OutFileFixture, AWholeExportEndsWithDoneAndClosesWithoutAsking) {
    int refreshes = 0;
    onRow = [&](int row) {
        // Asks for a refresh mid-export; the gate must keep it waiting, which the next line checks
        // on every later row.
        if (row == 2) gate.request([&] { ++refreshes; }); // WM_USER+505 meanwhile
        EXPECT_EQ(refreshes, 0);
    };
    exportRows(4);
    EXPECT_EQ(form.size(), QSize(355, 175));
    ASSERT_TRUE(runUntilEnded());
    EXPECT_EQ(refreshes, 1); // held until the export ended
    // The note says how it went instead of "正在导出数据...".
    EXPECT_EQ(form.L_note->text(), QStringLiteral("导出 4 张，跳过 0 张"));
    EXPECT_EQ(form.But_cancel->text(), QStringLiteral("完成"));
    EXPECT_EQ(form.focusWidget(), form.But_cancel); // Enter closes it
    EXPECT_EQ(form.Gauge1->maximum(), 4);
    EXPECT_EQ(form.Gauge1->value(), 4);
    EXPECT_EQ(form.result().written, 4u);
    EXPECT_EQ(filesWritten(), 4u);
    // Saves a picture of the finished form to the test artefact folder.
    form.grab().save(QString::fromStdString((test::artefactFolder() / "out_file_form.png").string()));
    QTest::mouseClick(form.But_cancel, Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(questions.empty());
    // Shown again, it exports again (every file is there now: nothing replaced).
    onRow = nullptr;
    ASSERT_TRUE(runUntilEnded());
    // All four names already exist from the first run, so each row counts as existing and nothing
    // is written.
    EXPECT_EQ(form.result().existing, 4u);
    EXPECT_EQ(form.L_note->text(), QStringLiteral("导出 0 张，跳过 4 张\n（已有同名文件 4）"));
    form.grab().save(QString::fromStdString((test::artefactFolder() / "out_file_form_skipped.png").string()));
    form.close();
}

TEST_F(OutFileFixture, CancelAsksAndOkStopsTheExport) {
    onRow = [&](int row) {
        // Posted with a zero timer so the click runs from the event loop, not inside next(); the
        // button is the context object, so the click is dropped if the button is gone.
        if (row == 2) QTimer::singleShot(0, form.But_cancel, [this] { form.But_cancel->click(); });
    };
    exportRows(50);
    ASSERT_TRUE(runUntilEnded());
    EXPECT_EQ(questions, std::vector<QString>{QStringLiteral("  是否确定退出?")});
    EXPECT_TRUE(form.result().cancelled);
    // Fewer than 50 rows were read because accepting the question stopped the export.
    EXPECT_LT(form.result().rows, 50u);
    EXPECT_FALSE(form.isVisible());
}

TEST_F(OutFileFixture, CancelAnsweredNoLetsTheExportFinish) {
    // Declining the question lets the export run to the end.
    answer = false;
    onRow = [&](int row) {
        if (row == 2) QTimer::singleShot(0, form.IMG_Exit, [this] { form.IMG_Exit->click(); });
    };
    exportRows(10);
    ASSERT_TRUE(runUntilEnded());
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_FALSE(form.result().cancelled);
    EXPECT_EQ(form.result().written, 10u);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.But_cancel->text(), QStringLiteral("完成"));
    form.close();
}

TEST_F(OutFileFixture, AFailedExportIsReportedAndClosingAsks) {
    onRow = [](int row) {
        // Throws on the third row before it is filled, so the export fails partway through.
        if (row == 3) throw std::runtime_error("database disk image is malformed");
    };
    exportRows(5);
    ASSERT_TRUE(runUntilEnded());
    // The operator's text says what failed in Chinese; the database's own
    // words are in the log.
    EXPECT_EQ(errors, std::vector<QString>{QStringLiteral("照片导出失败：读取历史记录出错。详情见 Porvan.log。")});
    EXPECT_TRUE(form.L_note->text().startsWith(QStringLiteral("导出未完成（读取历史记录出错）")))
        << form.L_note->text().toStdString();
    EXPECT_EQ(form.But_cancel->text(), QStringLiteral("取消"));
    // Closing a failed export asks first: declined, the form stays visible; accepted, it closes,
    // giving two questions.
    answer = false;
    form.close();
    EXPECT_TRUE(form.isVisible());
    answer = true;
    form.close();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(questions.size(), 2u);
}

// A folder nothing can be created in (for root too: /proc): the box says so.
TEST_F(OutFileFixture, AFolderThatTakesNoFileIsNamedAsTheReason) {
    struct Case {
        fs::path folder;
        const char *box;
    };
    const Case cases[] = {
        {"/proc", "照片导出失败：所选目录中无法建立文件。详情见 Porvan.log。"},
        {work.path() / "gone", "照片导出失败：所选目录不存在。详情见 Porvan.log。"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder.string());
        errors.clear();
        // Set before exportRows so this run writes into the case's folder.
        folder = c.folder;
        exportRows(3);
        ASSERT_TRUE(runUntilEnded());
        EXPECT_EQ(errors, std::vector<QString>{QString::fromUtf8(c.box)});
        EXPECT_EQ(form.result().written, 0u);
        // The detailed error names the folder, while the box keeps to the Chinese reason.
        EXPECT_NE(form.result().error.find(c.folder.string()), std::string::npos) << form.result().error;
        answer = true;
        form.close();
        EXPECT_FALSE(form.isVisible());
    }
}
