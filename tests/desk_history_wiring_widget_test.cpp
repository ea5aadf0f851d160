// The history page wired to the card preview, the photo export and the XML
// backup: resting on a grid row draws that row's card, a backup of an empty
// history says so and starts nothing, and the photo export and the backup
// act on the search they started from while the import program's refresh
// arrives through the window registry with their dialogs open.
#include "HistoryWiring.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>
#include <QTableView>
#include <QTest>

#include "HistoryPageWidget.h"
#include "InOutIni.h"
#include "OutFileFrm.h"
#include "ShowIDInfoFrm.h"
#include "SpeedButton.h"
#include "SqlDb.h"
#include "WindowRegistry.h"
#include "WorkFolder.h"
#include "desk/HistoryDbTest.h"
#include "desk/BoxRefresh.h"
#include "desk/DeskQtTest.h"
#include "uDatebase.h"

namespace porvan {
namespace {

namespace fs = std::filesystem;

class TestPage : public HistoryPageWidget {
public:
    explicit TestPage(HistoryWorker &worker) : HistoryPageWidget(worker) {
        page().setSearchTimeLimit(test::kUnhurriedSearchLimit);
    }
    void notice(const std::string &t) override { notices.push_back(t); }
    void errorBox(const std::string &t) override { errors.push_back(t); }
    std::vector<std::string> notices, errors;
};

// Answers the file dialogs the operator would: with this file or folder.
// Also closes the photo export's form once it says "完成", keeping its note.
class Operator : public QObject {
public:
    Operator(const fs::path &answer, TOutFileFrm *exportForm) : answer_(answer), exportForm_(exportForm) {
        connect(&timer_, &QTimer::timeout, this, [this] { act(); });
        timer_.start(20);
    }
    QString note;
    int dialogs = 0;
    std::vector<std::string> openedIn; // each dialog's folder

private:
    void act() {
        if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
            if (dialog->property("answered").toBool()) return;
            dialog->setProperty("answered", true);
            ++dialogs;
            openedIn.push_back(dialog->directory().absolutePath().toStdString());
            // A folder dialog answers with the folder it shows (a selection
            // would need the folder's entries loaded), a file dialog with the
            // file typed into its name box: selectFile leaves that box alone
            // once it has the focus, which on a busy machine it may have
            // before this timer comes round.
            const QString answer = QString::fromStdString(answer_.string());
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            if (fs::is_directory(answer_))
                dialog->setDirectory(answer);
            else if (name)
                name->setText(answer);
            else
                dialog->selectFile(answer);
            QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection); // before the dialog reloads
        } else if (exportForm_ && exportForm_->isVisible() && exportForm_->But_cancel->text() == QStringLiteral("完成")) {
            note = exportForm_->L_note->text();
            exportForm_->But_cancel->click();
        }
    }
    fs::path answer_;
    TOutFileFrm *exportForm_;
    QTimer timer_;
};

// Keeps the records it was asked to draw; draws nothing.
class RecordingRenderer : public CardRenderer {
public:
    int saveCardData2Bmp(const RendererRecord &record, const fs::path &) override {
        drawn.emplace_back(record.begin(), record.end());
        return 0;
    }
    int printCard(const fs::path &, int, int) override { return 0; }
    std::vector<std::string> drawn;
};

struct NoDecoder : WltDecoder {
    int getBmp(const fs::path &) override { return -1; }
};

class HistoryWiringTest : public test::HistoryDbTest {
protected:
    void SetUp() override {
        setenv(kProgramFolderEnv, work_.path().c_str(), 1);
        test::HistoryDbTest::SetUp();
    }
    void TearDown() override { unsetenv(kProgramFolderEnv); }

    void addRows(int n) {
        sql::Transaction t(conn_.db());
        HistoryRowWriter w(conn_.db());
        for (int i = 0; i < n; ++i) {
            HistoryRow row;
            row.readTime = formatDateTime(DateTime{2024, 5, 1 + i, 8, 0, 0});
            row.idNumber = "1101011990010" + std::to_string(10000 + i);
            row.name = i % 2 ? "王芳" : "张伟";
            row.birth = "1990-01-01";
            row.photo = std::string(30000, 'b'); // taken as a bitmap: no decoder needed
            w.insert(row);
        }
        t.commit();
    }

    void wire(TestPage &page) {
        wireHistoryPage({&page, &page, &conn_, &config_, &decoder_, &exportForm_, &preview_});
        page.show();
        page.hooks().prepareOpen();
        page.hooks().showAllRecords();
    }

    RecordingRenderer renderer_;
    NoDecoder decoder_;
    std::int64_t nowMs_ = 100000;
    TOutFileFrm exportForm_;
    TShowIDInfoFrm preview_{renderer_, decoder_, [this] { return nowMs_; }};
};

TEST_F(HistoryWiringTest, RestingOnARowDrawsThatRowsCard) {
    addRows(5);
    TestPage page(worker());
    wire(page);
    QWidget *vp = page.dbg_ShowInfo->viewport();
    QPointF local(20, page.dbg_ShowInfo->rowViewportPosition(2) + 2);
    QMouseEvent move(QEvent::MouseMove, local, vp->mapToGlobal(local), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
    EXPECT_TRUE(preview_.logic().hoverPending());
    nowMs_ += kHoverDelayMs - 1;
    preview_.logic().poll();
    EXPECT_TRUE(renderer_.drawn.empty());
    nowMs_ += 1;
    preview_.logic().poll();
    ASSERT_EQ(renderer_.drawn.size(), 1u);
    EXPECT_NE(renderer_.drawn[0].find("110101199001010002"), std::string::npos);

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(vp, &leave);
    EXPECT_EQ(preview_.logic().hoveredRow(), -1);
}

TEST_F(HistoryWiringTest, ImportTellsTheMainWindowsCaptionAndAMissingImporterIsNamed) {
    TestPage page(worker());
    page.setWindowTitle(QStringLiteral("第二代居民身份证阅读软件"));
    wire(page);
    work_.write("in.xml", "<x/>");
    Operator op(work_.path() / "in.xml", nullptr);
    emit page.xmlImportRequested();
    EXPECT_EQ(op.dialogs, 1);
    // The first dialog of the run opens in the user's home, not the program folder.
    EXPECT_EQ(op.openedIn, std::vector<std::string>{QDir::homePath().toStdString()});
    const fs::path ini = work_.path() / kInOutIniName;
    EXPECT_EQ(IniReadText("sys", "XmlName", ini), (work_.path() / "in.xml").string());
    EXPECT_EQ(IniReadText("sys", "MainWnd", ini), "第二代居民身份证阅读软件");
    // Tessor is not in the program folder: a box says so, naming its file.
    ASSERT_EQ(page.errors.size(), 1u);
    EXPECT_NE(page.errors[0].find((work_.path() / "Tessor").string()), std::string::npos) << page.errors[0];
}

// What the operator is told: a backup program that is not there is named,
// the photo export's note says how it went, and each dialog opens where the
// last one was answered.
TEST_F(HistoryWiringTest, AMissingBackupProgramIsNamedAndThePhotoExportSaysHowItWent) {
    addRows(5);
    TestPage page(worker());
    wire(page);
    {
        Operator op(work_.path() / "b.xml", nullptr);
        emit page.xmlBackupRequested();
    }
    EXPECT_EQ(IniReadText("sys", "XmlName", work_.path() / kInOutIniName), (work_.path() / "b.xml").string());
    ASSERT_EQ(page.errors.size(), 1u);
    EXPECT_NE(page.errors[0].find((work_.path() / "Dovetra").string()), std::string::npos) << page.errors[0];

    const fs::path photos = work_.path() / "photos";
    fs::create_directory(photos);
    WriteStringToFile(photos / "110101199001010001.bmp", "there before", false);
    Operator op(photos, &exportForm_);
    emit page.photoExportRequested();
    // The folder dialog opens where the backup's file was chosen.
    EXPECT_EQ(op.openedIn, std::vector<std::string>{work_.path().string()});
    // The form ends with how it went, not "正在导出数据...".
    EXPECT_EQ(op.note, QStringLiteral("导出 4 张，跳过 1 张\n（已有同名文件 1）"));
}

TEST_F(HistoryWiringTest, BackupOfAnEmptyHistoryOnlySaysSo) {
    TestPage page(worker());
    wire(page);
    emit page.xmlBackupRequested();
    EXPECT_EQ(page.notices, std::vector<std::string>{" 当前无可导出数据!"});
    EXPECT_FALSE(fs::exists(work_.path() / kInOutIniName));
}

// ---- the photo export and the backup while the import program refreshes ---------

class PublishedWiringTest : public HistoryWiringTest {
protected:
    static inline const QString kCaption = QStringLiteral("历史记录连线测试窗口");

    // Six rows, the search 张伟 (IDs 1 3 5) in force, the page published as
    // the main window whose refresh runs all records.
    void SetUp() override {
        HistoryWiringTest::SetUp();
        if (HasFatalFailure()) return;
        addRows(6);
        page_.setWindowTitle(kCaption);
        new WindowPublisher(&page_, [this](unsigned m, std::uintptr_t, std::intptr_t) -> std::intptr_t {
            if (m == WM_REFRESHHISTORY) page_.hooks().showAllRecords();
            return 0;
        });
        wire(page_);
        ASSERT_TRUE(QTest::qWaitFor([] { return findWindow(kCaption); }, 5000));
        page_.cb_SearchName->click();
        page_.e_SearchName->setText(QStringLiteral("张伟"));
        page_.sb_SearchRec->click();
        search_ = page_.page().currentQuery();
        ASSERT_EQ(page_.rowsModel->rows().size(), 3u);
    }

    // Runs act with the import program's row and refresh arriving while each
    // of its dialogs is open; a file dialog is answered with path.
    void withRefreshes(const fs::path &path, const std::function<void()> &act) {
        int imports = 0;
        test::BoxRefresh boxes(
            kCaption,
            [&](QWidget *box) {
                if (auto *files = qobject_cast<QFileDialog *>(box)) {
                    if (auto *name = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                        name->setText(QString::fromStdString(path.string()));
                    static_cast<QDialog *>(files)->accept();
                } else if (box == &exportForm_) {
                    EXPECT_TRUE(QTest::qWaitFor([&] { return !exportForm_.exporting(); }, 10000));
                    exportForm_.close();
                } else {
                    box->close();
                }
            },
            [&] {
                EXPECT_EQ(page_.page().currentQuery(), search_);
                if (imports++) return;
                importRow("张伟");
            });
        boxes.during(act);
        boxes_ = boxes.boxes();
        refreshed_ = boxes.refreshed();
    }

    void expectAllRecordsShown() {
        EXPECT_EQ(page_.page().currentQuery(), HistoryQuery::allRecords());
        EXPECT_EQ(page_.l_SearchRecCount->text(), QStringLiteral("共有记录7条"));
    }

    TestPage page_{worker()};
    HistoryQuery search_;
    int boxes_ = 0, refreshed_ = 0;
};

TEST_F(PublishedWiringTest, PhotoExportWritesThePhotosOfTheSearchItStartedFrom) {
    const fs::path folder = work_.path() / "photos";
    fs::create_directory(folder);
    withRefreshes(folder, [&] { page_.OutFileBtn->click(); });
    EXPECT_EQ(boxes_, 2); // the folder dialog, the export form
    EXPECT_EQ(refreshed_, 2);
    std::vector<std::string> files;
    for (const auto &e : fs::directory_iterator(folder)) files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    // The imported 张伟 came after the search was taken: not exported.
    EXPECT_EQ(files, (std::vector<std::string>{"110101199001010000.bmp", "110101199001010002.bmp",
                                               "110101199001010004.bmp"}));
    expectAllRecordsShown();
}

TEST_F(PublishedWiringTest, BackupHandsOnTheSearchItStartedFrom) {
    const fs::path xml = work_.path() / "backup.xml";
    withRefreshes(xml, [&] { page_.SB_Backup->click(); });
    EXPECT_EQ(boxes_, 1); // the save dialog
    EXPECT_EQ(refreshed_, 1);
    const fs::path ini = work_.path() / kInOutIniName;
    EXPECT_EQ(IniReadText("sys", "StrSql", ini), search_.strSql());
    EXPECT_EQ(IniReadText("sys", "XmlName", ini), xml.string());
    expectAllRecordsShown();
}

} // namespace
} // namespace porvan

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new porvan::test::DeskQtEnvironment("desk_history_wiring_widget_test"));
    return RUN_ALL_TESTS();
}
