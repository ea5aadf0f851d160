// The history page's logic against a real history database, through a
// fake view that records what the page shows and answers its boxes.
#include "HistoryPage.h"

#include <freexl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "HistoryWorker.h"
#include "SqlDb.h"
#include "WorkFolder.h"
#include "desk/HistoryDbTest.h"
#include "uDatebase.h"

namespace porvan {
namespace {

namespace fs = std::filesystem;

// Long work that records its steps and cancels at the step asked for.
struct FakeWork : LongWork {
    FakeWork(std::vector<std::pair<std::size_t, std::size_t>> &steps, int cancelAt) : steps(steps), cancelAt(cancelAt) {}
    bool step(std::size_t done, std::size_t total) override {
        steps.emplace_back(done, total);
        return static_cast<int>(steps.size()) != cancelAt;
    }
    std::vector<std::pair<std::size_t, std::size_t>> &steps;
    int cancelAt;
};

// A layout of as many pages as asked for, or one page per ten rows.
struct FakeLayout : PrintLayout {
    FakeLayout(TableSnapshot s, int pages) : snap(std::move(s)), pages(pages) {}
    const TableSnapshot &snapshot() const override { return snap; }
    int pageCount() const override { return pages; }
    TableSnapshot snap;
    int pages;
};

class FakeView : public HistoryPageView {
public:
    void showRows(const std::vector<HistoryListRow> &r) override {
        rows = r;
        ++showCount;
    }
    void setRecordCountText(const std::string &t) override { countText = t; }
    void setPageLabel(const std::string &t) override { pageLabel = t; }
    void setPageEditText(const std::string &t) override { pageEdit = t; }
    int currentRow() const override { return current; }
    int rowsPerPageFit() const override { return fit; }
    void presetPickers(const DateTime &s, const DateTime &t, const DateTime &e) override {
        pickers = {s, t, e};
    }
    HistorySearchControls searchControls() const override { return controls; }
    void notice(const std::string &t) override { notices.push_back(t); }
    bool confirm(const std::string &t) override {
        confirms.push_back(t);
        if (duringBox) duringBox();
        return answerOk;
    }
    void errorBox(const std::string &t) override { errors.push_back(t); }
    void plainMessage(const std::string &t) override { plain.push_back(t); }
    std::optional<ExcelExportChoice> chooseExcelExport() override {
        if (duringBox) duringBox();
        return excel;
    }
    std::unique_ptr<LongWork> beginWork(const std::string &label) override {
        works.push_back(label);
        if (duringWork) duringWork(); // the progress dialog serves the event loop from here
        return std::make_unique<FakeWork>(steps, cancelAtStep);
    }
    // The window serves its events while the job runs: duringJob stands
    // for them; then the job's end.
    bool waitForJob(HistoryJob &job, const std::string &label) override {
        jobs.push_back(label);
        if (label != kSearchingText) works.push_back(label);
        if (duringJob) duringJob(job);
        job.wait();
        return true;
    }
    std::unique_ptr<PrintLayout> layoutPrint(TableSnapshot s, LongWork &work) override {
        const int n = pages ? pages : static_cast<int>(s.rows.size() / 10 + 1);
        for (int i = 1; i <= n; ++i)
            if (!work.step(static_cast<std::size_t>(i), static_cast<std::size_t>(n))) return nullptr;
        return std::make_unique<FakeLayout>(std::move(s), n);
    }
    void previewPrint(PrintLayout &layout) override {
        printed = layout.snapshot();
        ++previews;
        if (duringPreview) duringPreview();
    }

    std::vector<std::int64_t> ids() const {
        std::vector<std::int64_t> out;
        for (const auto &r : rows) out.push_back(r.id);
        return out;
    }

    std::vector<HistoryListRow> rows;
    int showCount = 0;
    std::string countText, pageLabel, pageEdit = "1";
    int current = 0;
    int fit = 3;
    std::vector<DateTime> pickers;
    HistorySearchControls controls;
    std::vector<std::string> notices, confirms, errors, plain;
    bool answerOk = true;
    std::optional<ExcelExportChoice> excel;
    TableSnapshot printed;
    int previews = 0;
    int pages = 0; // pages of a layout; 0: one per ten rows
    std::function<void()> duringPreview, duringBox, duringWork;
    std::function<void(HistoryJob &)> duringJob;
    std::vector<std::string> works, jobs;
    std::vector<std::pair<std::size_t, std::size_t>> steps;
    int cancelAtStep = 0; // 1-based; 0 never
    bool cancelSearchAfterCount = false; // the next search is cancelled once counted
};

class HistoryPageTest : public test::HistoryDbTest {
protected:
    // The page's worker, on a connection of its own; its jobs' steps are
    // those of the view's long work (one count, one cancel step).
    HistoryWorker &worker() {
        if (!worker_) {
            test::HistoryDbTest::worker().observeSteps([this](HistoryJob &job, std::size_t done, std::size_t total) {
                if (job.label() == kSearchingText) {
                    // A search's count done, its rows next.
                    if (std::exchange(view_.cancelSearchAfterCount, false)) job.cancel();
                    return;
                }
                view_.steps.emplace_back(done, total);
                if (static_cast<int>(view_.steps.size()) == view_.cancelAtStep) job.cancel();
            });
        }
        return *worker_;
    }
    // Rows with IDs 1..n; odd IDs are named 甲, even ones 乙.
    void addRows(int n, std::function<std::string(int)> name = {}) {
        sql::Transaction t(conn_.db());
        HistoryRowWriter w(conn_.db());
        for (int i = 1; i <= n; ++i) {
            HistoryRow row;
            row.readTime = "2024-05-01 10:00:00";
            row.idNumber = "11010119900101" + std::to_string(1000 + i);
            row.name = name ? name(i) : (i % 2 ? "甲" : "乙");
            row.sex = "男";
            row.nation = "汉";
            row.birth = "1990-01-01";
            row.address = "北京市东城区" + std::to_string(i) + "号";
            row.photo = std::string(1024, 'p');
            w.insert(row);
        }
        t.commit();
    }
    std::int64_t tableRows() { return conn_.db().queryInt64("SELECT count(*) FROM ReadHistory"); }
    std::int64_t photoRows() { return conn_.db().queryInt64("SELECT count(*) FROM ReadHistoryPhoto"); }
    void open(THistoryPage &page) {
        page.setSearchTimeLimit(test::kUnhurriedSearchLimit);
        page.prepareOpen();
        page.showAllRecords();
    }
    // The search by name alone.
    void searchName(THistoryPage &page, const std::string &name) {
        view_.controls = HistorySearchControls{};
        view_.controls.nameChecked = true;
        view_.controls.nameText = name;
        page.search();
    }

    FakeView view_;
};

// ---- paging ----------------------------------------------------------------------

struct PagingCase {
    const char *what;
    int rows;
    int rowsPerPage;
    std::vector<std::string> steps; // all, next, prior, edit:TEXT, name:TEXT (a name search)
    std::string pageLabel;
    std::string countText;
    std::vector<std::int64_t> ids;
    std::vector<std::string> notices;
};

class HistoryPaging : public HistoryPageTest, public ::testing::WithParamInterface<PagingCase> {};

TEST_P(HistoryPaging, ShowsThePageItShould) {
    const PagingCase &c = GetParam();
    addRows(c.rows);
    view_.fit = c.rowsPerPage;
    THistoryPage page(worker(), view_);
    page.prepareOpen();
    for (const std::string &s : c.steps) {
        if (s == "all") page.showAllRecords();
        else if (s == "next") page.nextPage();
        else if (s == "prior") page.priorPage();
        else if (s.rfind("edit:", 0) == 0) page.pageEditEnter(s.substr(5));
        else if (s.rfind("name:", 0) == 0) {
            searchName(page, s.substr(5));
        }
    }
    EXPECT_EQ(view_.pageLabel, c.pageLabel);
    EXPECT_EQ(view_.countText, c.countText);
    EXPECT_EQ(view_.ids(), c.ids);
    EXPECT_EQ(view_.notices, c.notices);
}

using Ids = std::vector<std::int64_t>;
using Texts = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryPaging,
    ::testing::Values(
        PagingCase{"empty table", 0, 5, {"all"}, "页次：1/0", " 该页无记录。", {}, {}},
        PagingCase{"empty table, next", 0, 5, {"all", "next"}, "页次：1/0", " 该页无记录。", {}, {"已到了末页!"}},
        PagingCase{"empty table, page edit", 0, 5, {"all", "edit:1"}, "页次：1/0", " 该页无记录。", {}, {"  你输入的值超出范围!"}},
        PagingCase{"exactly one page", 5, 5, {"all", "next"}, "页次：1/1", "共有记录5条", {1, 2, 3, 4, 5}, {"已到了末页!"}},
        PagingCase{"one row more", 6, 5, {"all", "next"}, "页次：2/2", "共有记录6条", {6}, {}},
        PagingCase{"prior on page 1", 6, 5, {"all", "prior"}, "页次：1/2", "共有记录6条", {1, 2, 3, 4, 5}, {"  已到了首页!"}},
        PagingCase{"page 3, then prior", 10, 3, {"all", "next", "next", "prior"}, "页次：2/4", "共有记录10条", {4, 5, 6}, {}},
        PagingCase{"page 3, then a new search", 20, 3, {"all", "next", "next", "name:乙"}, "页次：1/4", "共有记录10条", {2, 4, 6}, {}},
        PagingCase{"a new search, then next", 20, 3, {"all", "next", "next", "name:乙", "next"}, "页次：2/4", "共有记录10条",
                   {8, 10, 12}, {}},
        PagingCase{"page edit 0 and above the last page", 10, 3, {"all", "edit:0", "edit:5"}, "页次：1/4", "共有记录10条",
                   {1, 2, 3}, {"  你输入的值超出范围!", "  你输入的值超出范围!"}},
        PagingCase{"page edit empty does nothing", 10, 3, {"all", "next", "edit:"}, "页次：2/4", "共有记录10条", {4, 5, 6}, {}},
        PagingCase{"page edit to the last page, then prior", 10, 3, {"all", "edit:4", "prior"}, "页次：3/4", "共有记录10条",
                   {7, 8, 9}, {}},
        PagingCase{"page edit to the last page", 10, 3, {"all", "edit:4"}, "页次：4/4", "共有记录10条", {10}, {}},
        PagingCase{"jump near the start", 100, 7, {"all", "edit:3"}, "页次：3/15", "共有记录100条", {15, 16, 17, 18, 19, 20, 21}, {}},
        PagingCase{"jump near the end", 100, 7, {"all", "edit:12"}, "页次：12/15", "共有记录100条", {78, 79, 80, 81, 82, 83, 84}, {}},
        PagingCase{"jump, then back one", 100, 7, {"all", "edit:12", "prior"}, "页次：11/15", "共有记录100条",
                   {71, 72, 73, 74, 75, 76, 77}, {}}),
    [](const auto &info) {
        std::string n = info.param.what;
        for (auto &ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST_F(HistoryPageTest, PagesFollowIdsAcrossGapsAndChangesByOthers) {
    addRows(12);
    conn_.db().exec("DELETE FROM ReadHistory WHERE ID IN (2, 5, 6, 11)"); // 1 3 4 7 8 9 10 12
    view_.fit = 3;
    THistoryPage page(worker(), view_);
    open(page);
    EXPECT_EQ(view_.ids(), (Ids{1, 3, 4}));
    page.nextPage();
    EXPECT_EQ(view_.ids(), (Ids{7, 8, 9}));
    // Another process deletes a row of page 1: page 2 is found again by the
    // earlier pages' largest ID, not from the rows shown.
    {
        sql::Database other = sql::Database::open(config_.file, sql::OpenMode::ReadWrite, &config_.password);
        other.exec("DELETE FROM ReadHistory WHERE ID = 3");
    }
    page.nextPage();
    EXPECT_EQ(view_.ids(), (Ids{12}));
    EXPECT_EQ(view_.pageLabel, "页次：3/3");
    page.priorPage();
    EXPECT_EQ(view_.ids(), (Ids{8, 9, 10}));
    EXPECT_EQ(view_.countText, "共有记录7条");
}

TEST_F(HistoryPageTest, OpeningSizesThePageAndPresetsThePickers) {
    setClock([] { return DateTime{2024, 3, 1, 8, 30, 15}; });
    view_.fit = 0; // a grid too small for one row still shows one
    THistoryPage page(worker(), view_);
    page.prepareOpen();
    setClock({});
    EXPECT_EQ(page.rowsPerPage(), 1);
    ASSERT_EQ(view_.pickers.size(), 3u);
    EXPECT_EQ(view_.pickers[0], (DateTime{2024, 2, 29, 8, 30, 15}));
    EXPECT_EQ(view_.pickers[2], (DateTime{2024, 3, 2, 8, 30, 15}));
    EXPECT_EQ(rowsPerPageFor(300, 20, 18), 14);
    EXPECT_EQ(rowsPerPageFor(20, 20, 18), 1);
}

TEST(HistorySearchControlsTest, OnlyCheckedControlsBecomeCriteria) {
    HistorySearchControls c;
    c.startDate = DateTime{2024, 5, 1, 0, 0, 0};
    c.startTime = DateTime{0, 0, 0, 10, 0, 0};
    c.endDate = DateTime{2024, 5, 2, 0, 0, 0};
    c.endTime = DateTime{0, 0, 0, 9, 0, 0};
    c.idText = "123";
    c.nameText = "张";
    c.sexText = "女";
    c.addressChecked = true; // an empty address is no criterion
    EXPECT_EQ(criteriaFromControls(c), HistoryCriteria{});
    c.startChecked = c.endChecked = c.nameChecked = c.sexChecked = true;
    HistoryCriteria want{.readFrom = DateTime{2024, 5, 1, 10, 0, 0},
                         .readTo = DateTime{2024, 5, 2, 9, 0, 0},
                         .name = "张",
                         .sex = "女"};
    EXPECT_EQ(criteriaFromControls(c), want);
    EXPECT_TRUE(pageEditAcceptsKey('7'));
    EXPECT_TRUE(pageEditAcceptsKey(8));
    EXPECT_TRUE(pageEditAcceptsKey(13));
    EXPECT_FALSE(pageEditAcceptsKey('a'));
    EXPECT_FALSE(pageEditAcceptsKey('-'));
}

// ---- the import program's refresh --------------------------------------------

TEST_F(HistoryPageTest, RefreshBeforeThePageWasOpenedShowsNothing) {
    addRows(4);
    THistoryPage page(worker(), view_);
    page.showAllRecords();
    EXPECT_EQ(view_.showCount, 0);
    EXPECT_EQ(view_.pageLabel, "");
    EXPECT_EQ(view_.countText, "");
    open(page);
    EXPECT_EQ(view_.ids(), (Ids{1, 2, 3}));
    EXPECT_EQ(view_.pageLabel, "页次：1/2");
}

TEST_F(HistoryPageTest, RefreshAfterOpeningShowsPageOneOfAllRecordsWithTheImportedRows) {
    addRows(7);
    THistoryPage page(worker(), view_);
    open(page);
    searchName(page, "甲");
    page.nextPage();
    EXPECT_EQ(view_.ids(), (Ids{7}));
    importRow();
    page.showAllRecords(); // WM_USER+505
    EXPECT_EQ(page.currentQuery(), HistoryQuery::allRecords());
    EXPECT_EQ(page.currentPage(), 1);
    EXPECT_EQ(view_.pageEdit, "1");
    EXPECT_EQ(view_.countText, "共有记录8条");
    EXPECT_EQ(view_.pageLabel, "页次：1/3");
}

// ---- delete ----------------------------------------------------------------------

// Another connection holds the write lock: both deletes say in Chinese, in
// the skinned box, that the history is in use and nothing was deleted.
TEST_F(HistoryPageTest, DeletesOnALockedHistorySaySoAndDeleteNothing) {
    addRows(4);
    THistoryPage page(worker(), view_);
    open(page);
    sql::Database other = sql::Database::open(config_.file, sql::OpenMode::ReadWrite, &config_.password);
    other.exec("BEGIN IMMEDIATE");
    page.deleteCurrent();
    page.deleteAll();
    other.exec("ROLLBACK");
    EXPECT_EQ(view_.notices, (std::vector<std::string>{kDeleteBusyText, kDeleteBusyText}));
    EXPECT_TRUE(view_.errors.empty());
    for (const std::string &n : view_.notices) EXPECT_EQ(n.find("locked"), std::string::npos);
    EXPECT_EQ(tableRows(), 4);
}

TEST_F(HistoryPageTest, DeleteOneTakesTheCurrentRowAfterOk) {
    addRows(5);
    THistoryPage page(worker(), view_);
    open(page);
    view_.current = 1;
    view_.answerOk = false;
    page.deleteCurrent();
    EXPECT_EQ(view_.confirms, Texts{"  你确定要删除该记录吗?"});
    EXPECT_EQ(tableRows(), 5);
    view_.answerOk = true;
    page.deleteCurrent();
    EXPECT_EQ(tableRows(), 4);
    EXPECT_EQ(photoRows(), 4);
    EXPECT_EQ(view_.ids(), (Ids{1, 3, 4}));
}

TEST_F(HistoryPageTest, DeleteTheOnlyRowOfTheLastPageShowsThatPageEmpty) {
    addRows(7);
    THistoryPage page(worker(), view_);
    open(page);
    page.pageEditEnter("3");
    EXPECT_EQ(view_.ids(), (Ids{7}));
    view_.current = 0;
    page.deleteCurrent();
    EXPECT_EQ(view_.ids(), Ids{});
    EXPECT_EQ(view_.pageLabel, "页次：3/2");
    EXPECT_EQ(page.currentPage(), 3);
    page.priorPage();
    EXPECT_EQ(view_.ids(), (Ids{4, 5, 6}));
    EXPECT_EQ(view_.pageLabel, "页次：2/2");
}

TEST_F(HistoryPageTest, DeleteAllOfASearchLeavesTheOtherRows) {
    addRows(9);
    THistoryPage page(worker(), view_);
    open(page);
    page.nextPage();
    searchName(page, "乙"); // 2 4 6 8
    page.nextPage();
    view_.answerOk = false;
    page.deleteAll();
    EXPECT_EQ(tableRows(), 9);
    view_.answerOk = true;
    page.deleteAll();
    EXPECT_EQ(view_.confirms, (Texts{"  你确定要删除所有记录吗?", "  你确定要删除所有记录吗?"}));
    EXPECT_EQ(tableRows(), 5);
    EXPECT_EQ(photoRows(), 5);
    EXPECT_EQ(page.currentPage(), 1);
    EXPECT_EQ(view_.countText, " 该页无记录。");
    page.showAllRecords();
    EXPECT_EQ(view_.ids(), (Ids{1, 3, 5}));
    EXPECT_EQ(view_.countText, "共有记录5条");
}

// A search counted and then stopped before its rows (its cancel) leaves the
// query in force and its rows on the grid: delete all then deletes those
// rows, the ones shown when the button was pressed, not the search's.
TEST_F(HistoryPageTest, DeleteAllAfterASearchStoppedBetweenItsCountAndItsRowsDeletesTheRowsShown) {
    addRows(9);
    THistoryPage page(worker(), view_);
    open(page);
    view_.cancelSearchAfterCount = true;
    searchName(page, "乙"); // counted: 2 4 6 8; no rows read
    EXPECT_FALSE(view_.cancelSearchAfterCount);
    EXPECT_TRUE(view_.notices.empty());
    EXPECT_EQ(page.currentQuery(), HistoryQuery::allRecords());
    EXPECT_EQ(view_.ids(), (Ids{1, 2, 3}));
    EXPECT_EQ(view_.countText, "共有记录9条");
    page.deleteAll();
    EXPECT_EQ(tableRows(), 0);
    EXPECT_EQ(photoRows(), 0);
    EXPECT_EQ(view_.countText, " 该页无记录。");
}

TEST_F(HistoryPageTest, NothingToDeleteOrPrintOnAnEmptyPage) {
    THistoryPage page(worker(), view_);
    open(page);
    page.deleteCurrent();
    page.deleteAll();
    page.printData();
    EXPECT_EQ(view_.notices, (Texts{" 当前无可删除记录!", " 当前无可删除记录!", " 当前无可打印数据!"}));
    EXPECT_TRUE(view_.confirms.empty());
}

// ---- print -----------------------------------------------------------------------

TEST_F(HistoryPageTest, PrintUsesASnapshotOfTheWholeQueryAndHoldsARefresh) {
    addRows(8);
    THistoryPage page(worker(), view_);
    open(page);
    searchName(page, "甲"); // 1 3 5 7: two pages of three
    page.nextPage();
    int showsBefore = 0;
    std::size_t rowsWhileOpen = 0;
    view_.duringPreview = [&] {
        showsBefore = view_.showCount;
        // The import program's refresh and its rows arrive mid-preview.
        sql::Database other = sql::Database::open(config_.file, sql::OpenMode::ReadWrite, &config_.password);
        other.exec("DELETE FROM ReadHistory WHERE ID = 1");
        page.showAllRecords();
        EXPECT_EQ(view_.showCount, showsBefore); // held
        EXPECT_EQ(page.currentQuery(), HistoryQuery::search({.name = "甲"}));
        rowsWhileOpen = view_.printed.rows.size();
    };
    page.printData();
    EXPECT_EQ(rowsWhileOpen, 4u);
    ASSERT_EQ(view_.printed.rows.size(), 4u);
    EXPECT_EQ(view_.printed.titles,
              (Texts{"读卡时间", "身份证号码", "姓名", "性别", "民族", "出生日期", "家庭住址"}));
    EXPECT_EQ(view_.printed.rows[0][2], "甲");
    EXPECT_EQ(view_.printed.rows[3][6], "北京市东城区7号");
    // The held refresh ran when the preview closed.
    EXPECT_EQ(page.currentQuery(), HistoryQuery::allRecords());
    EXPECT_EQ(view_.countText, "共有记录7条");
    EXPECT_EQ(view_.ids(), (Ids{2, 3, 4}));
}

TEST_F(HistoryPageTest, PrintWithoutRefreshShowsTheSamePageAgain) {
    addRows(8);
    THistoryPage page(worker(), view_);
    open(page);
    page.nextPage();
    page.printData();
    EXPECT_EQ(view_.printed.rows.size(), 8u);
    EXPECT_EQ(page.currentPage(), 2);
    EXPECT_EQ(view_.ids(), (Ids{4, 5, 6}));
}

// ---- Excel export ----------------------------------------------------------------

struct Sheet {
    std::string name;
    unsigned rows = 0;
    unsigned short cols = 0;
    std::vector<std::string> header;
    // The data rows' cells as "T:text", "D:date", "DT:date time" or "".
    std::vector<Texts> cells;
};

Sheet readSheet(const fs::path &file) {
    Sheet s;
    const void *h = nullptr;
    if (freexl_open(file.c_str(), &h) != FREEXL_OK) return s;
    const char *name = nullptr;
    freexl_get_worksheet_name(h, 0, &name);
    s.name = name ? name : "";
    freexl_select_active_worksheet(h, 0);
    freexl_worksheet_dimensions(h, &s.rows, &s.cols);
    for (unsigned short c = 0; c < s.cols; ++c) {
        FreeXL_CellValue v;
        freexl_get_cell_value(h, 0, c, &v);
        s.header.emplace_back(v.type == FREEXL_CELL_SST_TEXT || v.type == FREEXL_CELL_TEXT ? v.value.text_value : "");
    }
    for (unsigned r = 1; r < s.rows; ++r) {
        Texts &row = s.cells.emplace_back();
        for (unsigned short c = 0; c < s.cols; ++c) {
            FreeXL_CellValue v{};
            freexl_get_cell_value(h, r, c, &v);
            switch (v.type) {
            case FREEXL_CELL_SST_TEXT:
            case FREEXL_CELL_TEXT: row.push_back(std::string("T:") + v.value.text_value); break;
            case FREEXL_CELL_DATE: row.push_back(std::string("D:") + v.value.text_value); break;
            case FREEXL_CELL_DATETIME: row.push_back(std::string("DT:") + v.value.text_value); break;
            case FREEXL_CELL_NULL: row.push_back(""); break;
            default: row.push_back("?" + std::to_string(v.type));
            }
        }
    }
    freexl_close(h);
    return s;
}

TEST_F(HistoryPageTest, ExcelExportWritesTheChosenColumnsOfTheQuery) {
    addRows(9);
    THistoryPage page(worker(), view_);
    open(page);
    searchName(page, "乙");
    // Fields come back in the list's order, whatever order they were given.
    view_.excel = ExcelExportChoice{(work_.path() / "out").string(), {"姓名", "读卡时间", "出生日期"}};
    page.exportExcel();
    EXPECT_TRUE(view_.notices.empty());
    EXPECT_TRUE(view_.errors.empty());
    // The export ends with the rows written and the file.
    EXPECT_EQ(view_.plain, (Texts{"已导出 4 条记录到 Excel 文件：\n" + (work_.path() / "out.xls").string()}));
    Sheet s = readSheet(work_.path() / "out.xls");
    EXPECT_EQ(s.name, "CardData");
    EXPECT_EQ(s.rows, 5u);
    EXPECT_EQ(s.header, (Texts{"读卡时间", "姓名", "出生日期"}));
    // Each cell under its own title, the dates as dates.
    ASSERT_EQ(s.cells.size(), 4u);
    for (const Texts &row : s.cells) EXPECT_EQ(row, (Texts{"DT:2024-05-01 10:00:00", "T:乙", "D:1990-01-01"}));
}

TEST_F(HistoryPageTest, ExcelExportDoesNothingWhenCancelledOrEmpty) {
    addRows(2);
    THistoryPage page(worker(), view_);
    open(page);
    view_.excel = std::nullopt;
    page.exportExcel();
    view_.excel = ExcelExportChoice{(work_.path() / "none.xls").string(), {}};
    page.exportExcel();
    EXPECT_FALSE(fs::exists(work_.path() / "none.xls"));
    EXPECT_TRUE(view_.notices.empty());
}

TEST_F(HistoryPageTest, ExcelExportFailuresAreReportedAndKeepTheOldFile) {
    addRows(2);
    THistoryPage page(worker(), view_);
    open(page);
    // A folder that cannot be written to (it is a file).
    work_.write("notafolder", "x");
    view_.excel = ExcelExportChoice{(work_.path() / "notafolder" / "out.xls").string(), {"姓名"}};
    page.exportExcel();
    ASSERT_EQ(view_.errors.size(), 1u);
    EXPECT_EQ(view_.errors[0].rfind(kExcelFailedText, 0), 0u) << view_.errors[0];
    // The reason is the operator's, in Chinese: the system's text is for the log.
    EXPECT_EQ(view_.errors[0].find("Not a directory"), std::string::npos) << view_.errors[0];
    EXPECT_NE(view_.errors[0].find("文件夹不存在"), std::string::npos) << view_.errors[0];

    // More rows than a sheet holds: the existing workbook stays as it was.
    addBareRows(65535, "'丙'");
    page.showAllRecords(); // shown, as the export takes the rows shown
    work_.write("keep.xls", "old workbook");
    view_.excel = ExcelExportChoice{(work_.path() / "keep.xls").string(), {"姓名"}};
    page.exportExcel();
    EXPECT_EQ(view_.errors.size(), 2u);
    EXPECT_TRUE(view_.plain.empty());
    EXPECT_EQ(work_.read("keep.xls"), "old workbook");
    for (const auto &e : fs::directory_iterator(work_.path()))
        EXPECT_EQ(e.path().filename().string().find("keep.xls."), std::string::npos) << e.path();
    EXPECT_EQ(excelTargetName("/a/b"), "/a/b.xls");
    EXPECT_EQ(excelTargetName("/a/b.XLS"), "/a/b.XLS");
}

// ---- an operation acts on the search it started from ------------------------------

// While an operation's box or dialog is open, the import program adds a row
// of the search, another program removes one, and the import asks for its
// refresh: the operation still acts on the rows the search showed when the
// button was pressed (less the removed one), and the page shows all records
// once it has ended.
struct HeldRefreshCase {
    const char *what;
    void (*run)(THistoryPage &page, FakeView &view, const fs::path &folder);
    std::int64_t tableRowsAfter; // of 9: the 9 rows, the imported one, less ID 2
    std::size_t printedRows;
    unsigned workbookRows; // 0: none written
};

class HeldRefresh : public HistoryPageTest, public ::testing::WithParamInterface<HeldRefreshCase> {};

TEST_P(HeldRefresh, ChangesNothingOfWhatTheOperationDoes) {
    const HeldRefreshCase &c = GetParam();
    addRows(9);
    THistoryPage page(worker(), view_);
    open(page);
    searchName(page, "乙"); // 2 4 6 8
    view_.current = 1; // ID 4
    const HistoryQuery search = page.currentQuery();
    bool refreshed = false;
    auto refresh = [&] {
        if (refreshed) return;
        refreshed = true;
        importRow("乙"); // of the search, added after the press
        sql::Database other = sql::Database::open(config_.file, sql::OpenMode::ReadWrite, &config_.password);
        other.exec("DELETE FROM ReadHistory WHERE ID = 2");
        const int shows = view_.showCount;
        page.showAllRecords(); // WM_USER+505 served by the box's loop
        EXPECT_EQ(view_.showCount, shows);
        EXPECT_EQ(page.currentQuery(), search);
    };
    view_.duringBox = refresh;
    view_.duringWork = refresh;
    view_.duringPreview = refresh;
    // The worker is kept busy until the operation's job has been posted:
    // a refresh while the window waits for it comes before the job runs.
    std::promise<void> go;
    bool released = false;
    auto release = [&] {
        if (!std::exchange(released, true)) go.set_value();
    };
    worker().post([ready = go.get_future().share()](HistoryJob &) { ready.wait(); });
    view_.duringJob = [&](HistoryJob &) {
        refresh();
        release();
    };
    c.run(page, view_, work_.path());
    release();
    view_.duringJob = {};
    EXPECT_TRUE(refreshed);
    EXPECT_EQ(tableRows(), c.tableRowsAfter);
    EXPECT_EQ(photoRows(), c.tableRowsAfter - 1);
    EXPECT_EQ(view_.printed.rows.size(), c.printedRows);
    for (const auto &row : view_.printed.rows) EXPECT_EQ(row[2], "乙");
    if (c.workbookRows) { EXPECT_EQ(readSheet(work_.path() / "out.xls").rows, c.workbookRows); }
    // The held refresh ran once the operation had ended.
    EXPECT_EQ(page.currentQuery(), HistoryQuery::allRecords());
    EXPECT_EQ(page.currentPage(), 1);
    EXPECT_EQ(view_.countText, "共有记录" + std::to_string(c.tableRowsAfter) + "条");
    EXPECT_EQ(view_.ids().front(), 1);
    // Once: a later operation ends with the search the operator made since.
    searchName(page, "乙");
    const HistoryQuery since = page.currentQuery();
    ASSERT_NE(since, HistoryQuery::allRecords());
    view_.duringBox = view_.duringPreview = {};
    view_.excel.reset();
    page.exportExcel(); // the picker cancelled
    EXPECT_EQ(page.currentQuery(), since);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, HeldRefresh,
    ::testing::Values(
        HeldRefreshCase{"delete_one", [](THistoryPage &p, FakeView &, const fs::path &) { p.deleteCurrent(); }, 8, 0, 0},
        HeldRefreshCase{"delete_all", [](THistoryPage &p, FakeView &, const fs::path &) { p.deleteAll(); }, 6, 0, 0},
        HeldRefreshCase{"print", [](THistoryPage &p, FakeView &, const fs::path &) { p.printData(); }, 9, 3, 0},
        HeldRefreshCase{"excel_export",
                        [](THistoryPage &p, FakeView &v, const fs::path &folder) {
                            v.excel = ExcelExportChoice{(folder / "out").string(), {"姓名"}};
                            p.exportExcel();
                        },
                        9, 0, 4}),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(HistoryPageTest, DeleteOneDeletesTheRowCurrentWhenThePressCame) {
    addRows(5);
    THistoryPage page(worker(), view_);
    open(page);
    view_.current = 2; // ID 3
    // The grid's current row moves while the question is open.
    view_.duringBox = [&] { view_.current = 0; };
    page.deleteCurrent();
    EXPECT_EQ(conn_.db().queryInt64("SELECT count(*) FROM ReadHistory WHERE ID = 3"), 0);
    EXPECT_EQ(tableRows(), 4);
}

// ---- long work -------------------------------------------------------------------

TEST_F(HistoryPageTest, DeleteAllOfALargeSearchShowsProgressAndACancelDeletesNothing) {
    addBareRows(3500, "CASE x % 2 WHEN 0 THEN '乙' ELSE '甲' END");
    conn_.db().exec("INSERT INTO ReadHistoryPhoto(ID, 照片信息) SELECT ID, x'00' FROM ReadHistory");
    THistoryPage page(worker(), view_);
    open(page);
    searchName(page, "乙"); // 1750 rows: two parts
    view_.cancelAtStep = 2; // after the last part: still nothing deleted
    page.deleteAll();
    EXPECT_EQ(view_.works, Texts{kDeletingText});
    EXPECT_EQ(view_.steps, (std::vector<std::pair<std::size_t, std::size_t>>{{1000, 1750}, {1750, 1750}}));
    EXPECT_EQ(tableRows(), 3500);
    EXPECT_EQ(photoRows(), 3500);
    EXPECT_FALSE(conn_.db().inTransaction());
    EXPECT_EQ(view_.countText, "共有记录1750条");
    EXPECT_TRUE(view_.errors.empty());

    view_.cancelAtStep = 0;
    page.deleteAll();
    EXPECT_EQ(tableRows(), 1750);
    EXPECT_EQ(photoRows(), 1750);
    EXPECT_EQ(conn_.db().queryInt64("SELECT count(*) FROM ReadHistory WHERE 姓名 = '乙'"), 0);
    EXPECT_EQ(view_.countText, " 该页无记录。");
}

TEST_F(HistoryPageTest, ALongPrintAsksWithThePageCountAndACancelPrintsNothing) {
    addRows(8);
    THistoryPage page(worker(), view_);
    open(page);
    struct Case {
        int pages;
        bool answer;
        int cancelAt;
        Texts confirms;
        int previews;
    } cases[] = {
        {kPrintAskPages, false, 0, {}, 1},
        {kPrintAskPages + 1, false, 0, {"  打印共有301页，是否继续?"}, 0},
        {9804, true, 0, {"  打印共有9804页，是否继续?"}, 1},
        {5, true, 1, {}, 0}, // cancelled while the rows are read
        {5, true, 3, {}, 0}, // cancelled while they are laid out
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.pages) + " pages, cancel at " + std::to_string(c.cancelAt));
        view_.confirms.clear();
        view_.steps.clear();
        view_.previews = 0;
        view_.pages = c.pages;
        view_.answerOk = c.answer;
        view_.cancelAtStep = c.cancelAt;
        page.printData();
        EXPECT_EQ(view_.confirms, c.confirms);
        EXPECT_EQ(view_.previews, c.previews);
        EXPECT_EQ(view_.works.back(), kPreparingPrintText);
        EXPECT_EQ(page.currentQuery(), HistoryQuery::allRecords());
        EXPECT_EQ(view_.ids(), (Ids{1, 2, 3}));
    }
}

// ---- a search that fails --------------------------------------------------------

TEST_F(HistoryPageTest, AFailedSearchKeepsThePreviousQueryAndSaysWhy) {
    addRows(7);
    THistoryPage page(worker(), view_);
    open(page);
    searchName(page, "甲");
    page.nextPage(); // 7
    const HistoryQuery before = page.currentQuery();
    const int shows = view_.showCount;
    // A pattern longer than LIKE takes.
    view_.controls.nameText = std::string(60000, 'x');
    page.search();
    EXPECT_EQ(view_.notices, Texts{kSearchTooComplexText});
    auto unchanged = [&](int shows) {
        EXPECT_EQ(page.currentQuery(), before);
        EXPECT_EQ(page.currentPage(), 2);
        EXPECT_EQ(view_.showCount, shows);
        EXPECT_EQ(view_.ids(), Ids{7});
        EXPECT_EQ(view_.pageLabel, "页次：2/2");
        EXPECT_EQ(view_.countText, "共有记录4条");
    };
    unchanged(shows);
    // A search that runs past its time is stopped and said so.
    addBareRows(100000, "'丙'");
    view_.notices.clear();
    view_.controls.nameText = "丁";
    page.setSearchTimeLimit(std::chrono::milliseconds(1));
    page.search();
    EXPECT_EQ(view_.notices, Texts{kSearchTooLongText});
    unchanged(shows);
    // The query in force still pages.
    page.setSearchTimeLimit(test::kUnhurriedSearchLimit);
    page.priorPage();
    EXPECT_EQ(view_.ids(), (Ids{1, 3, 5}));
}

TEST(HistorySearchTextTest, ControlCharactersAreDropped) {
    struct Case {
        std::string typed, kept;
    } cases[] = {
        {"张三", "张三"},
        {"张\n三\r", "张三"},
        {"a\tb\x7f" "c", "abc"},
        {"x\xc2\x85y\xc2\xa0z", "xy\xc2\xa0z"}, // NEL goes, a no-break space stays
        {"\n", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(withoutControlChars(c.typed), c.kept) << c.typed;
    HistorySearchControls controls;
    controls.nameChecked = controls.addressChecked = true;
    controls.nameText = "李\n[sys]";
    controls.addressText = "\r\n"; // nothing left: no criterion
    HistoryCriteria criteria = criteriaFromControls(controls);
    EXPECT_EQ(criteria.name, std::optional<std::string>("李[sys]"));
    EXPECT_FALSE(criteria.address);
    EXPECT_EQ(HistoryQuery::search(criteria).strSql().find('\n'), std::string::npos);
}

} // namespace
} // namespace porvan
