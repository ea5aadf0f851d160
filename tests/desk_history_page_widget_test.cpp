// The history page's widget: the grid over a real history database, the
// page edit's keys, the column picker, the hover signal, the card print
// through the stand-in renderer, and screenshots of the page and the print
// preview. The operations on a search with the import program's refresh
// arriving through the window registry while their boxes are open, the
// progress dialog's cancel, and the search edits' control characters.
#include "HistoryPageWidget.h"

#include <freexl.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QTimeEdit>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "GbkText.h"
#include "Frm_MessageO.h"
#include "Frm_MessageT.h"
#include "SpeedButton.h"
#include "SqlDb.h"
#include "WindowRegistry.h"
#include "WorkFolder.h"
#include "desk/HistoryDbTest.h"
#include "desk/BoxRefresh.h"
#include "desk/DeskQtTest.h"
#include "desk/PrintReadBack.h"
#include "uDatebase.h"

namespace porvan {
namespace {

namespace fs = std::filesystem;

// The page with its boxes answered by the test instead of the operator.
class TestPage : public HistoryPageWidget {
public:
    explicit TestPage(HistoryWorker &worker) : HistoryPageWidget(worker) {
        page().setSearchTimeLimit(test::kUnhurriedSearchLimit);
    }
    void notice(const std::string &t) override { notices.push_back(t); }
    bool confirm(const std::string &) override { return true; }
    void errorBox(const std::string &t) override { errors.push_back(t); }
    void plainMessage(const std::string &t) override { plain.push_back(t); }
    std::vector<std::string> notices, errors, plain;
};

class PickerWithFile : public TExcelFieldSelFrm {
public:
    using TExcelFieldSelFrm::TExcelFieldSelFrm;
    QString answer;

protected:
    QString runSaveDialog() override { return answer; }
};

class HistoryWidgetTest : public test::HistoryDbTest {
protected:
    void SetUp() override {
        setenv("PORVAN_HOME", work_.path().c_str(), 1);
        test::HistoryDbTest::SetUp();
        if (HasFatalFailure()) return;
        const char *names[] = {"张伟", "王芳", "李娜", "刘洋", "陈静", "杨磊", "赵敏", "黄强"};
        sql::Transaction t(conn_.db());
        HistoryRowWriter w(conn_.db());
        for (int i = 0; i < 40; ++i) {
            HistoryRow row;
            row.readTime = formatDateTime(DateTime{2024, 5, 1 + i % 28, 8 + i % 10, i % 60, 0});
            row.idNumber = "1101011990010" + std::to_string(10000 + i);
            row.name = names[i % 8];
            row.sex = i % 2 ? "女" : "男";
            row.nation = "汉";
            row.birth = "1990-01-01";
            row.address = "北京市东城区景山前街" + std::to_string(i + 1) + "号";
            row.photo = std::string(1024, 'p');
            w.insert(row);
        }
        t.commit();
    }
    void TearDown() override { unsetenv("PORVAN_HOME"); }

};

TEST_F(HistoryWidgetTest, ShowsAPageOfRowsThatFitsTheGrid) {
    TestPage page(worker());
    page.show();
    page.hooks().prepareOpen();
    page.hooks().showAllRecords();
    const int rows = page.page().rowsPerPage();
    ASSERT_GT(rows, 3);
    EXPECT_EQ(page.rowsModel->rowCount(), rows);
    // Every row shown lies inside the grid: it never needs to scroll.
    const int last = page.dbg_ShowInfo->rowViewportPosition(rows - 1) + page.dbg_ShowInfo->rowHeight(rows - 1);
    EXPECT_LE(last, page.dbg_ShowInfo->viewport()->height());
    EXPECT_EQ(page.rowsModel->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("读卡时间"));
    EXPECT_EQ(page.rowsModel->data(page.rowsModel->index(0, 2), Qt::DisplayRole).toString(), QStringLiteral("张伟"));
    EXPECT_EQ(page.l_SearchRecCount->text(), QStringLiteral("共有记录40条"));
    EXPECT_EQ(page.lblCount->text(), QStringLiteral("页次：1/%1").arg((40 + rows - 1) / rows));
    EXPECT_FALSE(page.e_SearchIDNum->isEnabled());
    EXPECT_TRUE(page.dtp_StartDate->isEnabled());
    page.cb_SearchName->click();
    EXPECT_TRUE(page.e_SearchName->isEnabled());
    page.grab().save(QString::fromStdString((test::artefactFolder() / "desk_history_page.png").string()));
}

TEST_F(HistoryWidgetTest, PageEditTakesDigitsAndEnter) {
    TestPage page(worker());
    page.show();
    page.hooks().prepareOpen();
    page.hooks().showAllRecords();
    page.MaskE_page->clear();
    QTest::keyClicks(page.MaskE_page, "x2-");
    EXPECT_EQ(page.MaskE_page->text(), QStringLiteral("2"));
    QTest::keyClick(page.MaskE_page, Qt::Key_Return);
    EXPECT_EQ(page.page().currentPage(), 2);
    EXPECT_TRUE(page.lblCount->text().startsWith(QStringLiteral("页次：2/")));
    page.MaskE_page->setText(QStringLiteral("99"));
    QTest::keyClick(page.MaskE_page, Qt::Key_Return);
    EXPECT_EQ(page.notices, std::vector<std::string>{"  你输入的值超出范围!"});
}

TEST_F(HistoryWidgetTest, PageEditLetsTabThroughAndFiltersPastedText) {
    TestPage page(worker());
    page.show();
    page.activateWindow();
    page.hooks().prepareOpen();
    page.hooks().showAllRecords();
    page.MaskE_page->setFocus();
    page.MaskE_page->setText(QStringLiteral("2"));
    page.MaskE_page->insert(QStringLiteral(" 3x"));
    EXPECT_EQ(page.MaskE_page->text(), QStringLiteral("2"));
    QTest::keyClick(page.MaskE_page, Qt::Key_Tab);
    EXPECT_NE(page.focusWidget(), page.MaskE_page);
}

// The search as the operator makes it, with the page's own controls.
TEST_F(HistoryWidgetTest, TheSearchControlsBecomeTheCriteria) {
    TestPage page(worker());
    page.show();
    page.hooks().prepareOpen();
    page.hooks().showAllRecords();
    // The address box enables its own edit, not another one.
    page.AddrChBox->click();
    EXPECT_TRUE(page.AddrEdit->isEnabled());
    EXPECT_FALSE(page.e_SearchName->isEnabled());
    EXPECT_FALSE(page.e_SearchIDNum->isEnabled());
    page.AddrEdit->setText(QStringLiteral("前街1"));
    // The end of the range comes from the end pickers.
    page.cb_SearchEndDateTime->click();
    page.dtp_StartDate->setDate(QDate(2024, 5, 3));
    page.dtp_StartTime->setTime(QTime(9, 0, 0));
    page.dtp_EndDate->setDate(QDate(2024, 5, 12));
    page.dtp_EndTime->setTime(QTime(23, 0, 0));
    page.sb_SearchRec->click();
    EXPECT_EQ(page.page().currentQuery().strSql(),
              "SELECT * FROM ReadHistory WHERE 读卡时间 <= '2024-05-12 23:00:00' AND 家庭住址 LIKE '%前街1%' ORDER BY ID");
    // Rows 1 and 10 to 19 have the address; of them 1 and 10 to 12 were read by the 12th.
    EXPECT_EQ(page.l_SearchRecCount->text(), QStringLiteral("共有记录4条"));

    // Enter in a search text runs the search as the button does.
    page.cb_SearchEndDateTime->click();
    page.cb_SearchName->click();
    page.e_SearchName->setText(QStringLiteral("王芳"));
    QTest::keyClick(page.e_SearchName, Qt::Key_Return);
    EXPECT_EQ(page.page().currentQuery().strSql(),
              "SELECT * FROM ReadHistory WHERE 姓名 LIKE '%王芳%' AND 家庭住址 LIKE '%前街1%' ORDER BY ID");
}

TEST_F(HistoryWidgetTest, TabGoesThroughTheSearchThenTheGridPagingAndOperations) {
    TestPage page(worker());
    page.show();
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    page.hooks().prepareOpen();
    page.hooks().showAllRecords();
    for (QCheckBox *box : {page.cb_SearchIDNum, page.cb_SearchName, page.SexChBox, page.AddrChBox}) box->click();
    const std::vector<QWidget *> order{page.cb_SearchStartDateTime, page.dtp_StartDate, page.dtp_StartTime,
                                       page.cb_SearchEndDateTime, page.dtp_EndDate, page.dtp_EndTime,
                                       page.cb_SearchIDNum, page.e_SearchIDNum, page.cb_SearchName,
                                       page.e_SearchName, page.SexChBox, page.SexComb, page.AddrChBox,
                                       page.AddrEdit, page.sb_SearchRec, page.sb_AllRec, page.dbg_ShowInfo,
                                       page.But_prior, page.But_next, page.MaskE_page, page.SB_delete};
    page.cb_SearchStartDateTime->setFocus(Qt::TabFocusReason);
    auto on = [&page](QWidget *expected) {
        QWidget *f = page.focusWidget();
        return f == expected || expected->isAncestorOf(f);
    };
    for (std::size_t i = 1; i < order.size(); ++i) {
        // A date or time picker takes Tab through its fields first.
        for (int k = 0; k < 4 && on(order[i - 1]); ++k) QTest::keyClick(page.focusWidget(), Qt::Key_Tab);
        EXPECT_TRUE(on(order[i])) << "step " << i << ": " << page.focusWidget()->metaObject()->className();
    }
}

TEST_F(HistoryWidgetTest, TheCardFontGoesToTheGridAndTheNameAndAddressEdits) {
    TestPage page(worker());
    const QString family = QStringLiteral("WenQuanYi Micro Hei");
    page.useCardFont(family);
    for (QWidget *w : {static_cast<QWidget *>(page.dbg_ShowInfo), static_cast<QWidget *>(page.e_SearchName),
                       static_cast<QWidget *>(page.AddrEdit)})
        EXPECT_EQ(w->font().family(), family);
    EXPECT_GE(page.dbg_ShowInfo->verticalHeader()->defaultSectionSize(),
              QFontMetrics(page.dbg_ShowInfo->font()).height());
}

TEST_F(HistoryWidgetTest, HoverReportsTheRowsIdAndTheLeave) {
    TestPage page(worker());
    page.show();
    page.hooks().prepareOpen();
    page.hooks().showAllRecords();
    QSignalSpy hovered(&page, &HistoryPageWidget::rowHovered);
    QSignalSpy left(&page, &HistoryPageWidget::hoverLeft);
    QWidget *vp = page.dbg_ShowInfo->viewport();
    auto move = [&](int y) {
        QPointF local(20, y);
        QMouseEvent e(QEvent::MouseMove, local, vp->mapToGlobal(local), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &e);
    };
    move(page.dbg_ShowInfo->rowViewportPosition(2) + 2);
    move(page.dbg_ShowInfo->rowViewportPosition(2) + 3); // same row: nothing new
    ASSERT_EQ(hovered.count(), 1);
    EXPECT_EQ(hovered.at(0).at(0).toLongLong(), 3);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(vp, &leave);
    EXPECT_EQ(left.count(), 1);
}

TEST_F(HistoryWidgetTest, ColumnPickerAnswersWithTheCheckedFieldsInOrder) {
    PickerWithFile picker;
    picker.show();
    ASSERT_EQ(picker.CheckListBox1->count(), 11);
    for (int i = 0; i < 11; ++i) EXPECT_EQ(picker.CheckListBox1->item(i)->checkState(), Qt::Checked);
    for (int i = 3; i < 11; ++i) picker.CheckListBox1->item(i)->setCheckState(Qt::Unchecked);
    picker.CheckListBox1->item(1)->setCheckState(Qt::Unchecked);
    picker.answer = QStringLiteral("/tmp/x.xls");
    picker.Button1->click();
    EXPECT_EQ(picker.result(), 1);
    EXPECT_EQ(picker.ExcelFileName, QStringLiteral("/tmp/x.xls"));
    EXPECT_EQ(picker.SelectedFields, (QStringList{QStringLiteral("读卡时间"), QStringLiteral("姓名")}));
    // A cancelled save dialog, and the cancel button, answer 2; the next
    // showing checks every item again.
    picker.show();
    EXPECT_EQ(picker.CheckListBox1->item(5)->checkState(), Qt::Checked);
    picker.answer.clear();
    picker.Button1->click();
    EXPECT_EQ(picker.result(), 2);
    picker.show();
    picker.Button2->click();
    EXPECT_EQ(picker.result(), 2);
}

// With no column checked, OK says so in the one-button box before a file
// name is asked for, and the picker stays open for a choice.
TEST_F(HistoryWidgetTest, ColumnPickerWithNoColumnSaysSoBeforeAskingForAFile) {
    struct CountingPicker : PickerWithFile {
        using PickerWithFile::PickerWithFile;
        int asked = 0;
        QString runSaveDialog() override {
            ++asked;
            return PickerWithFile::runSaveDialog();
        }
    } picker;
    picker.show();
    for (int i = 0; i < picker.CheckListBox1->count(); ++i) picker.CheckListBox1->item(i)->setCheckState(Qt::Unchecked);
    picker.answer = QStringLiteral("/tmp/x.xls");
    QString said;
    QTimer::singleShot(0, [&] {
        if (auto *box = qobject_cast<TFrm_MessageO *>(QApplication::activeModalWidget())) {
            said = box->Lab_Caption->text();
            box->close();
        }
    });
    picker.Button1->click();
    EXPECT_EQ(said, QStringLiteral(" 请至少选择一个导出项!"));
    EXPECT_EQ(picker.asked, 0);
    EXPECT_TRUE(picker.isVisible());
    // One column checked: the file name is asked for.
    picker.CheckListBox1->item(2)->setCheckState(Qt::Checked);
    picker.Button1->click();
    EXPECT_EQ(picker.asked, 1);
    EXPECT_EQ(picker.result(), 1);
    EXPECT_EQ(picker.SelectedFields, QStringList{QStringLiteral("姓名")});
}

TEST_F(HistoryWidgetTest, PrintPreviewShowsTheQuery) {
    TestPage page(worker());
    page.show();
    page.hooks().prepareOpen();
    page.hooks().showAllRecords();
    bool seen = false;
    // Looked for until it is up: a busy machine takes a while to lay it out.
    QTimer look;
    look.setInterval(50);
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto *preview = qobject_cast<QPrintPreviewDialog *>(QApplication::activeModalWidget());
        if (!preview) return;
        look.stop();
        seen = true;
        preview->resize(900, 700);
        QTest::qWait(200);
        preview->grab().save(QString::fromStdString((test::artefactFolder() / "desk_history_print_preview.png").string()));
        preview->reject();
    });
    look.start();
    // A dialog that never came up must not hang the test.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget *w = QApplication::activeModalWidget()) w->close();
    });
    guard.start(120000);
    page.page().printData();
    EXPECT_TRUE(seen);
    EXPECT_EQ(page.page().currentPage(), 1);
}

// The preview prints by keyboard: its print button has the focus and Tab
// reaches it; Ctrl+P prints (here, without a printer, into a PDF file).
TEST_F(HistoryWidgetTest, ThePreviewPrintsByKeyboard) {
    TestPage page(worker());
    page.show();
    page.hooks().prepareOpen();
    page.hooks().showAllRecords();
    const fs::path pdf = work_.path() / "history.pdf";
    bool buttonFocused = false, tabReachesIt = false, fileAsked = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto *preview = qobject_cast<QPrintPreviewDialog *>(QApplication::activeModalWidget());
        if (!preview || !preview->isActiveWindow()) return;
        auto *button = qobject_cast<QToolButton *>(QApplication::focusWidget());
        if (!button) return;
        EXPECT_TRUE(button->isVisible()); // not behind the tool bar's overflow arrow
        buttonFocused = button->focusPolicy() == Qt::StrongFocus &&
                        button->text() == QCoreApplication::translate("QPrintPreviewDialog", "Print");
        // Round the tab chain once: it comes back to the print button.
        for (int i = 0; i < 20 && !tabReachesIt; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            tabReachesIt = QApplication::focusWidget() == button;
        }
        timer.stop();
        QTest::keyClick(preview, Qt::Key_P, Qt::ControlModifier);
    });
    timer.start(50);
    QTimer::singleShot(20000, [] {
        while (QWidget *w = QApplication::activeModalWidget()) w->close();
    });
    QTimer answerFile;
    QObject::connect(&answerFile, &QTimer::timeout, [&] {
        // No printer here: Qt's print dialog prints to a file.
        auto *dialog = qobject_cast<QPrintDialog *>(QApplication::activeModalWidget());
        auto *name = dialog ? dialog->findChild<QLineEdit *>(QStringLiteral("filename")) : nullptr;
        if (!name) return;
        fileAsked = true;
        name->setText(QString::fromStdString(pdf.string()));
        dialog->accept();
    });
    answerFile.start(50);
    page.page().printData();
    EXPECT_TRUE(buttonFocused);
    EXPECT_TRUE(tabReachesIt);
    EXPECT_TRUE(fileAsked);
    ASSERT_TRUE(fs::exists(pdf));
    EXPECT_GE(znt::test::pdfPages(pdf), 1);
    EXPECT_NE(znt::test::pdfText(pdf).find("第二代身份证读卡数据"), std::string::npos);
}

// A new search or page starts on its first row, whatever row was current
// before, and the current row stays marked while the focus is elsewhere.
TEST_F(HistoryWidgetTest, ANewSearchOrPageStartsOnItsFirstRow) {
    TestPage page(worker());
    page.show();
    page.hooks().prepareOpen();
    page.hooks().showAllRecords();
    ASSERT_GT(page.rowsModel->rowCount(), 4);
    page.dbg_ShowInfo->setFocus();
    QTest::keyClick(page.dbg_ShowInfo, Qt::Key_Down);
    QTest::keyClick(page.dbg_ShowInfo, Qt::Key_Down);
    EXPECT_EQ(page.currentRow(), 2);
    page.But_next->click();
    EXPECT_EQ(page.page().currentPage(), 2);
    EXPECT_EQ(page.currentRow(), 0);
    page.dbg_ShowInfo->selectRow(3);
    page.cb_SearchName->click();
    page.e_SearchName->setText(QStringLiteral("王芳"));
    page.sb_SearchRec->click();
    EXPECT_EQ(page.currentRow(), 0);
    ASSERT_GT(page.rowsModel->rowCount(), 0);
    EXPECT_EQ(page.dbg_ShowInfo->selectionModel()->selectedRows(), QModelIndexList{page.rowsModel->index(0, 0)});
    EXPECT_EQ(page.rowsModel->data(page.rowsModel->index(0, 2), Qt::DisplayRole).toString(), QStringLiteral("王芳"));
    EXPECT_FALSE(page.dbg_ShowInfo->hasFocus());
    const QPalette &p = page.dbg_ShowInfo->palette();
    EXPECT_EQ(p.color(QPalette::Inactive, QPalette::Highlight), p.color(QPalette::Active, QPalette::Highlight));
    page.grab().save(QString::fromStdString((test::artefactFolder() / "desk_history_search_first_row.png").string()));
}

// ---- operations on a search while the import program refreshes ------------------

// The page with its real boxes, published as a main window: WM_USER+505
// through the registry runs all records. It keeps what the print previewed.
class PublishedPage : public HistoryPageWidget {
public:
    explicit PublishedPage(HistoryWorker &worker) : HistoryPageWidget(worker) {
        setWindowTitle(kCaption);
        new WindowPublisher(this, [this](unsigned m, std::uintptr_t, std::intptr_t) -> std::intptr_t {
            if (m == WM_REFRESHHISTORY) hooks().showAllRecords();
            return 0;
        });
    }
    void previewPrint(PrintLayout &layout) override {
        previewed.push_back(layout.snapshot().rows.size());
        HistoryPageWidget::previewPrint(layout);
    }
    static inline const QString kCaption = QStringLiteral("历史记录测试窗口");
    std::vector<std::size_t> previewed;
};

// The rows of a workbook's first sheet, header included; 0 when unreadable.
unsigned workbookRows(const fs::path &file) {
    const void *h = nullptr;
    if (freexl_open(file.c_str(), &h) != FREEXL_OK) {
        freexl_close(h);
        return 0;
    }
    unsigned rows = 0;
    unsigned short cols = 0;
    freexl_select_active_worksheet(h, 0);
    freexl_worksheet_dimensions(h, &rows, &cols);
    freexl_close(h);
    return rows;
}

// Presses the box's affirmative answer: OK, the picker's 确定, the save
// dialog with a file of the work folder; closes a print preview.
void answerBox(QWidget *box, const fs::path &file) {
    if (auto *question = qobject_cast<TFrm_MessageT *>(box)) question->SB_OK->click();
    else if (auto *picker = qobject_cast<TExcelFieldSelFrm *>(box)) picker->Button1->click();
    else if (auto *save = qobject_cast<QFileDialog *>(box)) {
        // The file name typed into the dialog's name field.
        if (auto *name = save->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            name->setText(QString::fromStdString(file.string()));
        static_cast<QDialog *>(save)->accept(); // QFileDialog::accept, protected there
    } else if (auto *preview = qobject_cast<QPrintPreviewDialog *>(box)) preview->reject();
    else box->close();
}

struct SearchOperationCase {
    const char *what;
    void (*run)(PublishedPage &page);
    int boxes;
    std::int64_t rowsAfter; // of 41: the 40 rows and the imported one
    std::vector<std::size_t> previewed;
    unsigned workbookRows;
};

class SearchOperationTest : public HistoryWidgetTest, public ::testing::WithParamInterface<SearchOperationCase> {};

TEST_P(SearchOperationTest, ActsOnTheSearchItStartedFromAndThenShowsAllRecords) {
    const SearchOperationCase &c = GetParam();
    PublishedPage page(worker());
    page.show();
    ASSERT_TRUE(QTest::qWaitFor([] { return findWindow(PublishedPage::kCaption); }, 5000));
    page.hooks().prepareOpen();
    page.hooks().showAllRecords();
    page.cb_SearchName->click();
    page.e_SearchName->setText(QStringLiteral("张伟")); // IDs 1 9 17 25 33
    page.sb_SearchRec->click();
    ASSERT_EQ(page.l_SearchRecCount->text(), QStringLiteral("共有记录5条"));
    page.dbg_ShowInfo->selectRow(1); // ID 9
    const HistoryQuery search = page.page().currentQuery();

    const fs::path out = work_.path() / "out.xls";
    int imports = 0;
    test::BoxRefresh boxes(
        PublishedPage::kCaption, [&](QWidget *box) { answerBox(box, out); },
        [&] {
            // The import program's row, committed before its refresh; while a
            // box is up the query in force stays the search.
            EXPECT_EQ(page.page().currentQuery(), search);
            if (imports++) return;
            importRow();
        });
    boxes.during([&] { c.run(page); });
    EXPECT_EQ(boxes.boxes(), c.boxes);
    EXPECT_EQ(boxes.refreshed(), c.boxes);
    EXPECT_EQ(conn_.db().queryInt64("SELECT count(*) FROM ReadHistory"), c.rowsAfter);
    EXPECT_EQ(page.previewed, c.previewed);
    if (c.workbookRows) { EXPECT_EQ(workbookRows(out), c.workbookRows); }
    // The refresh was applied when the operation had ended.
    EXPECT_EQ(page.page().currentQuery(), HistoryQuery::allRecords());
    EXPECT_EQ(page.l_SearchRecCount->text(), QStringLiteral("共有记录%1条").arg(c.rowsAfter));
    EXPECT_EQ(page.rowsModel->rows().front().id, conn_.db().queryInt64("SELECT min(ID) FROM ReadHistory"));
}

INSTANTIATE_TEST_SUITE_P(
    Operations, SearchOperationTest,
    ::testing::Values(
        SearchOperationCase{"delete_one", [](PublishedPage &p) { p.SB_delete->click(); }, 1, 40, {}, 0},
        SearchOperationCase{"delete_all", [](PublishedPage &p) { p.SB_deleteall->click(); }, 1, 36, {}, 0},
        SearchOperationCase{"print", [](PublishedPage &p) { p.SB_Printdata->click(); }, 1, 41, {5}, 0},
        // The picker with its save dialog, then the box that tells the rows and the file.
        SearchOperationCase{"excel_export", [](PublishedPage &p) { p.SB_Excel->click(); }, 3, 41, {}, 6}),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(HistoryWidgetTest, DeleteOneDeletesTheRowSelectedWhenTheButtonWasPressed) {
    PublishedPage page(worker());
    page.show();
    page.hooks().prepareOpen();
    page.hooks().showAllRecords();
    page.dbg_ShowInfo->selectRow(2); // ID 3
    // The selection moves while the question is open.
    test::BoxRefresh boxes(PublishedPage::kCaption, [&](QWidget *box) {
        page.dbg_ShowInfo->selectRow(0);
        answerBox(box, {});
    });
    boxes.during([&] { page.SB_delete->click(); });
    EXPECT_EQ(conn_.db().queryInt64("SELECT count(*) FROM ReadHistory WHERE ID = 3"), 0);
    EXPECT_EQ(conn_.db().queryInt64("SELECT count(*) FROM ReadHistory"), 39);
}

TEST_F(HistoryWidgetTest, CancellingTheDeleteOfASearchInItsProgressDialogDeletesNothing) {
    addBareRows(3000, "'丙'");
    TestPage page(worker());
    page.progressDelayMs = 0;
    page.show();
    page.hooks().prepareOpen();
    page.hooks().showAllRecords();
    // The delete stays at its first part until its dialog was cancelled.
    worker().observeSteps([](HistoryJob &job, std::size_t, std::size_t) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!job.cancelled() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    bool sawProgress = false;
    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        auto *progress = qobject_cast<QProgressDialog *>(QApplication::activeModalWidget());
        if (progress && progress->labelText() != QStringLiteral("正在查询记录...")) {
            sawProgress = true;
            EXPECT_EQ(progress->labelText(), QStringLiteral("正在删除记录..."));
            progress->grab().save(
                QString::fromStdString((test::artefactFolder() / "desk_history_delete_progress.png").string()));
            progress->cancel();
        }
    });
    cancel.start(0);
    page.SB_deleteall->click(); // confirmed by the test page
    cancel.stop();
    EXPECT_TRUE(sawProgress);
    EXPECT_EQ(conn_.db().queryInt64("SELECT count(*) FROM ReadHistory"), 3040);
    EXPECT_EQ(page.l_SearchRecCount->text(), QStringLiteral("共有记录3040条"));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// A million-character address written by another program: the grid's cell
// holds its start only (laid out whole at every paint it held the window
// for seconds), cut between characters.
TEST_F(HistoryWidgetTest, AHugeCellShowsItsStartOnly) {
    conn_.db().run("UPDATE ReadHistoryRows SET 家庭住址 = ? WHERE ID = 1", "号" + std::string(1000000, 'a'));
    TestPage page(worker());
    page.show();
    page.hooks().prepareOpen();
    page.hooks().showAllRecords();
    const QString cell = page.rowsModel->data(page.rowsModel->index(0, 6), Qt::DisplayRole).toString();
    EXPECT_TRUE(cell.startsWith(QStringLiteral("号aaa")));
    EXPECT_LE(cell.toUtf8().size(), 4096);
    EXPECT_GE(cell.size(), 4000);
    EXPECT_FALSE(cell.contains(QChar(0xFFFD)));
    EXPECT_EQ(page.rowsModel->data(page.rowsModel->index(1, 6), Qt::DisplayRole).toString(),
              QStringLiteral("北京市东城区景山前街2号"));
}

TEST_F(HistoryWidgetTest, SearchEditsTakeNoControlCharacters) {
    TestPage page(worker());
    page.show();
    page.cb_SearchName->click();
    page.e_SearchName->setFocus();
    page.e_SearchName->insert(QStringLiteral("李\n[sys]\tx\u0085"));
    EXPECT_EQ(page.e_SearchName->text(), QStringLiteral("李[sys]x"));
    page.AddrChBox->click();
    QTest::keyClicks(page.AddrEdit, "12");
    page.AddrEdit->insert(QStringLiteral("\r\n号"));
    EXPECT_EQ(page.AddrEdit->text(), QStringLiteral("12号"));
}

#ifdef DRAWCARD_LIBRARY
TEST_F(HistoryWidgetTest, CardPrintGoesThroughTheRenderer) {
    CardRecord card{};
    setField(card.Name, "张伟");
    setField(card.IdNumber, "110101199001011234");
    TestPage page(worker());
    // Without the renderer in the program folder: a message naming it.
    page.hooks().printShownCard(card, "BM");
    ASSERT_EQ(page.errors.size(), 1u);
    EXPECT_NE(page.errors[0].find("libDrawCardData.so"), std::string::npos);

    fs::create_symlink(DRAWCARD_LIBRARY, work_.path() / "libDrawCardData.so");
    setenv("DRAWCARD_PRINTER", "none", 1);
    page.hooks().printShownCard(card, "");
    EXPECT_EQ(page.plain, std::vector<std::string>{"未发现打印机，请确保本机的打印机配置正确。"});
    EXPECT_TRUE(fs::exists(work_.path() / "temp.bmp"));

    const fs::path pdf = work_.path() / "card.pdf";
    setenv("DRAWCARD_PRINTER", ("pdf:" + pdf.string()).c_str(), 1);
    work_.write("tt.bmp", "preview work file");
    page.hooks().printShownCard(card, "");
    unsetenv("DRAWCARD_PRINTER");
    EXPECT_EQ(page.plain.size(), 1u);
    EXPECT_TRUE(fs::exists(pdf));
    EXPECT_FALSE(fs::exists(work_.path() / "temp.bmp"));
    EXPECT_FALSE(fs::exists(work_.path() / "tt.bmp"));
}
#endif

} // namespace
} // namespace porvan

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new porvan::test::DeskQtEnvironment("desk_history_page_widget_test"));
    return RUN_ALL_TESTS();
}
