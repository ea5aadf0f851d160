// THistoryPage: the history page ("find") of the main form as plain logic.
// It keeps currentQuery, the page shown and the rows per page, shows one
// page at a time through its view, and acts on the rows of the query in
// force: delete one / all, print preview, Excel export. The Qt widget
// (HistoryPageWidget) is its view; tests drive it with a fake one.
//
// An operation on the rows of the search takes the query with the IDs of its
// rows as counted for the page shown (or the row) when the operator starts
// it, before its first box opens, and acts on exactly those rows: a box's
// own event loop serves the window registry, so the import program's rows
// and refresh can arrive meanwhile; the refresh is held and applied when
// the operation has ended.
//
// Its database work runs on a HistoryWorker, never on the window's thread:
// the view serves the window's events while a job runs (waitForJob). A
// press of the page's buttons while an operation of the page is under way
// starts nothing.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "HistoryPageHooks.h"
#include "HistoryQuery.h"
#include "LongWork.h"
#include "TableSnapshot.h"
#include "uPublic.h"

namespace porvan {

class HistoryConnection;
class HistoryJob;
class HistoryWorker;
namespace sql {
class Database;
}

// One row of the grid: its ID and the grid's columns.
struct HistoryListRow {
    std::int64_t id = 0;
    std::array<std::string, 7> cells; // 读卡时间 身份证号码 姓名 性别 民族 出生日期 家庭住址
    friend bool operator==(const HistoryListRow &, const HistoryListRow &) = default;
};

// The grid's column titles (ReadHistory names) and their design widths.
inline constexpr std::array<const char *, 7> kHistoryGridColumns{"读卡时间", "身份证号码", "姓名", "性别",
                                                                 "民族",     "出生日期",   "家庭住址"};
inline constexpr std::array<int, 7> kHistoryGridWidths{56, 60, 32, 15, 20, 35, 72};

// The columns the Excel export offers, in their order.
inline constexpr std::array<const char *, 11> kExcelExportFields{
    "读卡时间", "身份证号码", "姓名",       "性别",       "民族",     "出生日期",
    "家庭住址", "签发机关",   "开始有效期", "截止有效期", "追加地址1"};

// The state of the search controls, as the operator left them.
struct HistorySearchControls {
    bool startChecked = false;
    DateTime startDate, startTime; // date part / time part used
    bool endChecked = false;
    DateTime endDate, endTime;
    bool idChecked = false;
    std::string idText;
    bool nameChecked = false;
    std::string nameText;
    bool addressChecked = false;
    std::string addressText;
    bool sexChecked = false;
    std::string sexText;
};

// The criteria the search button takes from the controls (control
// characters dropped from the texts).
HistoryCriteria criteriaFromControls(const HistorySearchControls &controls);

// The text without control characters (C0, DEL, C1): a search text never
// carries a line break into a statement or a hand-off file.
std::string withoutControlChars(std::string_view text);

// The IDs of a query's rows as the page counted them (ascending).
using HistoryIdList = std::shared_ptr<const std::vector<std::int64_t>>;

// Deletes the rows of the query with these IDs (ascending) in one
// transaction, part rows at a time, telling work after each part; a cancel
// rolls everything back. A row added since the list was taken is not in it;
// one removed since, or no longer of the query, is skipped. The rows
// deleted, or nullopt when cancelled; throws sql::Error.
std::optional<std::int64_t> deleteQueryRows(sql::Database &db, const HistoryQuery &query,
                                            std::span<const std::int64_t> ids, LongWork *work,
                                            std::size_t part = 1000);

// The column picker's answer: the file and the checked fields in list order.
struct ExcelExportChoice {
    std::string fileName;
    std::vector<std::string> fields;
};

// The file the workbook goes to: the name as chosen, with ".xls" appended
// when it has no extension at all.
std::string excelTargetName(const std::string &fileName);

// rowsPerPage from the grid's geometry (at least 1).
int rowsPerPageFor(int gridHeight, int titleRowHeight, int firstRowHeight);

// Whether the page edit takes the key (digits, Backspace, 127, Enter).
bool pageEditAcceptsKey(int key);

class HistoryPageView {
public:
    virtual ~HistoryPageView() = default;
    virtual void showRows(const std::vector<HistoryListRow> &rows) = 0;
    virtual void setRecordCountText(const std::string &text) = 0; // l_SearchRecCount
    virtual void setPageLabel(const std::string &text) = 0;       // lblCount
    virtual void setPageEditText(const std::string &text) = 0;    // MaskE_page
    // The grid's current row (index into the rows shown), -1 for none.
    virtual int currentRow() const = 0;
    // rowsPerPageFor() of the grid as it is now.
    virtual int rowsPerPageFit() const = 0;
    virtual void presetPickers(const DateTime &startDate, const DateTime &time, const DateTime &endDate) = 0;
    virtual HistorySearchControls searchControls() const = 0;
    // The skinned one-button box.
    virtual void notice(const std::string &text) = 0;
    // The skinned two-button box: true for OK.
    virtual bool confirm(const std::string &text) = 0;
    // The application's standard error box / plain message box.
    virtual void errorBox(const std::string &text) = 0;
    virtual void plainMessage(const std::string &text) = 0;
    // The column picker with its save dialog; nullopt when cancelled.
    virtual std::optional<ExcelExportChoice> chooseExcelExport() = 0;
    // Long work on the window's thread with its progress shown and a
    // cancel, until it goes away.
    virtual std::unique_ptr<LongWork> beginWork(const std::string &label) = 0;
    // Serves the window's events until the job has ended, showing that work
    // is under way, and after a moment its progress with a cancel (which
    // cancels the job). False when the wait was given up (the program
    // ends); the job is then cancelled.
    virtual bool waitForJob(HistoryJob &job, const std::string &label) = 0;
    // The snapshot laid out into printed pages; nullptr when cancelled.
    virtual std::unique_ptr<PrintLayout> layoutPrint(TableSnapshot snapshot, LongWork &work) = 0;
    // The print preview of the layout; returns when it has been closed.
    virtual void previewPrint(PrintLayout &layout) = 0;
};

// Texts of the page (the boxes' texts are the page's own).
inline constexpr const char *kNoRecordsText = " 该页无记录。";
inline constexpr const char *kFirstPageText = "  已到了首页!";
inline constexpr const char *kLastPageText = "已到了末页!";
inline constexpr const char *kPageOutOfRangeText = "  你输入的值超出范围!";
inline constexpr const char *kNothingToDeleteText = " 当前无可删除记录!";
inline constexpr const char *kConfirmDeleteText = "  你确定要删除该记录吗?";
inline constexpr const char *kConfirmDeleteAllText = "  你确定要删除所有记录吗?";
inline constexpr const char *kNothingToPrintText = " 当前无可打印数据!";
inline constexpr const char *kNoPrinterText = "未发现打印机，请确保本机的打印机配置正确。";
inline constexpr const char *kExcelFailedText = "导出 Excel 文件失败：";
inline constexpr const char *kExcelReadFailedText = "读取历史记录出错";
inline constexpr const char *kPreparingPrintText = "正在准备打印数据...";
inline constexpr const char *kDeletingText = "正在删除记录...";
inline constexpr const char *kSearchingText = "正在查询记录...";
inline constexpr const char *kExportingText = "正在导出数据...";
inline constexpr const char *kSearchTooLongText = "  查询超过时限，已停止。请缩小查询条件!";
inline constexpr const char *kSearchTooComplexText = "  查询条件过于复杂，请缩短查询内容!";
inline constexpr const char *kSearchFailedText = "  查询失败：";
inline constexpr const char *kSearchDbFailedText = "  查询失败：历史数据库出错，原因见日志。";
inline constexpr const char *kNotOpenText = "  历史记录未打开，原因见日志。";
inline constexpr const char *kDeleteBusyText = "  历史数据库正被其他程序使用，记录未删除。";
inline constexpr const char *kDeleteFailedText = "  历史数据库出错，记录未删除；原因见日志。";
inline constexpr const char *kPrintReadFailedText = "  读取历史记录出错，未打印；原因见日志。";
// "  打印共有N页，是否继续?"
std::string printPagesQuestion(int pages);

// A print of more pages than this asks first.
inline constexpr int kPrintAskPages = 300;
// How long one search (its count and its page) may take.
inline constexpr std::chrono::milliseconds kSearchTimeLimit{5000};

class THistoryPage : public HistoryPageHooks {
public:
    THistoryPage(HistoryWorker &worker, HistoryPageView &view);

    // ---- hooks of the main form
    void prepareOpen() override;
    // Held (and run once when released) while a print preview or another
    // operation on a snapshot of the query is open.
    void showAllRecords() override;
    void printShownCard(const CardRecord &card, const std::string &photoBmp) override;

    // ---- the page's buttons
    void search();
    void priorPage();
    void nextPage();
    void pageEditEnter(const std::string &text);
    void deleteCurrent();
    void deleteAll();
    void printData();
    void exportExcel();

    // showdata: page p of currentQuery (does not change currentPage).
    void showPage(int page);
    // The same after an operation under a hold, unless a refresh arrived
    // meanwhile: the hold's end then shows page 1 of all records instead.
    void showPageUnlessRefreshed(int page);
    void setSearchTimeLimit(std::chrono::milliseconds limit) { searchLimit_ = limit; }

    // Keeps showAllRecords from running until every hold is gone, for work
    // on a copy of the query that must not see the page change under it.
    class RefreshHold {
    public:
        explicit RefreshHold(THistoryPage &page);
        ~RefreshHold();
        RefreshHold(const RefreshHold &) = delete;
        RefreshHold &operator=(const RefreshHold &) = delete;
        bool refreshPending() const { return page_.refreshPending_; }

    private:
        THistoryPage &page_;
    };

    const HistoryQuery &currentQuery() const { return query_; }
    int currentPage() const { return currentPage_; }
    int pageCount() const { return pageCount_; }
    int rowsPerPage() const { return rowsPerPage_; }
    const std::vector<HistoryListRow> &rows() const { return rows_; }
    // An operation of the page is under way (its box or its job).
    bool busy() const { return busy_; }
    HistoryWorker &worker() { return worker_; }

    // Runs work on the worker while the view serves the window's events;
    // false when it was cancelled or the wait given up. work may use the
    // caller's locals: they outlive the job.
    bool onWorker(const std::string &label, std::function<void(HistoryJob &)> work);

    // Marks an operation of the page under way; false (nothing to do) when
    // one already is.
    class Operation {
    public:
        explicit Operation(THistoryPage &page);
        ~Operation();
        Operation(const Operation &) = delete;
        Operation &operator=(const Operation &) = delete;
        explicit operator bool() const { return owner_; }

    private:
        THistoryPage &page_;
        bool owner_;
    };

private:
    struct PageRead;
    void showAllRecordsNow();
    // Page p of query shown; on failure nothing is shown and why says it.
    bool show(const HistoryQuery &query, int page, std::string *why = nullptr,
              std::chrono::steady_clock::time_point pressed = std::chrono::steady_clock::now());
    // On the worker: the count and page p of the query, within the search's
    // bound counted from the press.
    void readPage(HistoryJob &job, const HistoryQuery &query, int page, int perPage,
                  std::chrono::steady_clock::time_point deadline, PageRead &out);
    std::vector<HistoryListRow> fetchPage(sql::Database &db, const HistoryQuery &query, int page, int perPage,
                                          std::int64_t count);
    // The grid's columns of the query's rows with these IDs; nullopt when
    // cancelled, throws on failure.
    std::optional<TableSnapshot> snapshot(sql::Database &db, const HistoryQuery &query,
                                          const std::vector<std::int64_t> &ids, LongWork &work);

    HistoryWorker &worker_;
    HistoryPageView &view_;
    HistoryQuery query_;
    int currentPage_ = 1;
    int pageCount_ = 0;
    int rowsPerPage_ = 0;
    HistoryRowCount count_; // the worker's: used by jobs only
    std::vector<HistoryListRow> rows_;
    // The IDs of the query shown: what an operation started now acts on.
    HistoryIdList shownIds_ = std::make_shared<const std::vector<std::int64_t>>();
    int holds_ = 0;
    bool busy_ = false;
    bool refreshPending_ = false;
    std::chrono::milliseconds searchLimit_ = kSearchTimeLimit;
};

} // namespace porvan
