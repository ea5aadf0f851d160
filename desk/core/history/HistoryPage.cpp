#include "HistoryPage.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <iterator>

#include "CardPrint.h"
#include "DeskLog.h"
#include "HistoryWorker.h"
#include "SqlDb.h"
#include "XlsWriter.h"
#include "uDatebase.h"

#include <sqlite3.h>

namespace porvan {
namespace {

DateTime addDays(DateTime t, int days) {
    using namespace std::chrono;
    sys_days d = year_month_day{year{t.year}, month{static_cast<unsigned>(t.month)}, day{static_cast<unsigned>(t.day)}};
    year_month_day r{d + std::chrono::days{days}};
    t.year = static_cast<int>(r.year());
    t.month = static_cast<int>(static_cast<unsigned>(r.month()));
    t.day = static_cast<int>(static_cast<unsigned>(r.day()));
    return t;
}

DateTime dateWithTime(const DateTime &date, const DateTime &time) {
    DateTime t = date;
    t.hour = time.hour;
    t.minute = time.minute;
    t.second = time.second;
    return t;
}

// One read transaction: the count and the rows it goes with see the same
// table, whatever another process commits meanwhile.
class ReadTransaction {
public:
    explicit ReadTransaction(sql::Database &db) : db_(db) {
        if (!db_.inTransaction()) {
            db_.exec("BEGIN");
            open_ = true;
        }
    }
    ~ReadTransaction() {
        if (open_) {
            try {
                db_.exec("COMMIT");
            } catch (const sql::Error &) {
            }
        }
    }
    ReadTransaction(const ReadTransaction &) = delete;
    ReadTransaction &operator=(const ReadTransaction &) = delete;

private:
    sql::Database &db_;
    bool open_ = false;
};

std::string listColumns() {
    std::string s = "ID";
    for (const char *c : kHistoryGridColumns) s += std::string(",") + c;
    return s;
}

// Hands each row of a listColumns() query to take; stops early when take
// returns false (and then returns false too).
template <class Take> bool forEachRow(sql::Database &db, const BoundSql &q, Take take) {
    sql::Statement st = db.prepare(q.text);
    q.bindTo(st);
    while (st.step()) {
        HistoryListRow r;
        r.id = st.columnInt64(0);
        for (std::size_t i = 0; i < r.cells.size(); ++i) r.cells[i] = st.columnText(static_cast<int>(i + 1));
        if (!take(std::move(r))) return false;
    }
    return true;
}

std::vector<HistoryListRow> readRows(sql::Database &db, const BoundSql &q) {
    std::vector<HistoryListRow> rows;
    forEachRow(db, q, [&](HistoryListRow &&r) {
        rows.push_back(std::move(r));
        return true;
    });
    return rows;
}

XlsColumnKind excelKind(const std::string &field) {
    if (field == "读卡时间") return XlsColumnKind::DateTime;
    if (field == "出生日期" || field == "开始有效期") return XlsColumnKind::Date;
    return XlsColumnKind::Text;
}

// Deletes the rows of the query with these IDs (their photos go with them);
// the rows deleted.
std::int64_t deleteRows(sql::Database &db, const HistoryQuery &query, std::span<const std::int64_t> ids) {
    std::string list;
    for (std::int64_t id : ids) list += (list.empty() ? "" : ",") + std::to_string(id);
    BoundSql del = query.deleteSql();
    del.text += (query.whereSql().text.empty() ? " WHERE " : " AND ") + std::string("ID IN (") + list + ")";
    sql::Statement st = db.prepare(del.text);
    del.bindTo(st);
    st.run();
    return sqlite3_changes(db.handle());
}

// The rows read by ID take this many IDs a statement.
constexpr std::size_t kRowsByIdPart = 500;

// Hands each of the query's rows with these IDs (ascending) to take, the
// columns as listed, in ID order; stops early when take returns false (and
// then returns false too).
template <class Take>
bool forEachRowById(sql::Database &db, const HistoryQuery &query, std::span<const std::int64_t> ids,
                    std::string_view columns, Take take) {
    for (std::size_t done = 0; done < ids.size(); done += kRowsByIdPart) {
        const BoundSql q = query.rowsByIdSql(ids.subspan(done, std::min(kRowsByIdPart, ids.size() - done)), columns);
        sql::Statement st = db.prepare(q.text);
        q.bindTo(st);
        while (st.step())
            if (!take(st)) return false;
    }
    return true;
}

// The reason a search failed, as the operator is told it.
std::string searchFailure(const sql::Error &e) {
    if (e.interrupted()) return kSearchTooLongText;
    if (std::string_view(e.what()).find("too complex") != std::string_view::npos) return kSearchTooComplexText;
    return kSearchDbFailedText; // SQLite's own text goes to the log only
}

// Why a delete did not happen, as the operator is told it (the detail is logged).
std::string deleteFailure(const sql::Error &e) { return e.busy() ? kDeleteBusyText : kDeleteFailedText; }

} // namespace

HistoryCriteria criteriaFromControls(const HistorySearchControls &c) {
    HistoryCriteria out;
    if (c.startChecked) out.readFrom = dateWithTime(c.startDate, c.startTime);
    if (c.endChecked) out.readTo = dateWithTime(c.endDate, c.endTime);
    auto text = [](bool checked, const std::string &typed, std::optional<std::string> &criterion) {
        std::string clean = withoutControlChars(typed);
        if (checked && !clean.empty()) criterion = std::move(clean);
    };
    text(c.idChecked, c.idText, out.idNumber);
    text(c.nameChecked, c.nameText, out.name);
    text(c.addressChecked, c.addressText, out.address);
    if (c.sexChecked) out.sex = withoutControlChars(c.sexText);
    return out;
}

std::string withoutControlChars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) continue;
        // C1 controls, U+0080 to U+009F, are 0xC2 0x80 to 0xC2 0x9F in UTF-8.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80) {
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

std::optional<std::int64_t> deleteQueryRows(sql::Database &db, const HistoryQuery &query,
                                            std::span<const std::int64_t> ids, LongWork *work, std::size_t part) {
    sql::Transaction t(db);
    part = std::max<std::size_t>(part, 1);
    std::int64_t deleted = 0;
    for (std::size_t done = 0; done < ids.size();) {
        const std::size_t n = std::min(part, ids.size() - done);
        deleted += deleteRows(db, query, ids.subspan(done, n));
        done += n;
        if (work && !work->step(done, ids.size())) return std::nullopt; // rolled back
    }
    t.commit();
    return deleted;
}

std::string printPagesQuestion(int pages) { return "  打印共有" + std::to_string(pages) + "页，是否继续?"; }

std::string excelTargetName(const std::string &fileName) {
    if (std::filesystem::path(fileName).has_extension()) return fileName;
    return fileName + ".xls";
}

int rowsPerPageFor(int gridHeight, int titleRowHeight, int firstRowHeight) {
    int rows = (gridHeight - titleRowHeight) / (firstRowHeight + 1);
    return std::max(rows, 1);
}

bool pageEditAcceptsKey(int key) { return (key >= '0' && key <= '9') || key == 8 || key == 127 || key == 13; }

// What a page job read: the count with its IDs and the page's rows, or why not.
struct THistoryPage::PageRead {
    bool ok = false;
    std::string why;
    std::int64_t count = 0;
    std::vector<HistoryListRow> rows;
    HistoryIdList ids;
};

THistoryPage::THistoryPage(HistoryWorker &worker, HistoryPageView &view) : worker_(worker), view_(view) {}

THistoryPage::RefreshHold::RefreshHold(THistoryPage &page) : page_(page) { ++page_.holds_; }

THistoryPage::RefreshHold::~RefreshHold() {
    if (--page_.holds_ == 0 && page_.refreshPending_) {
        page_.refreshPending_ = false;
        page_.showAllRecordsNow();
    }
}

THistoryPage::Operation::Operation(THistoryPage &page) : page_(page), owner_(!page.busy_) {
    if (owner_) page_.busy_ = true;
    else deskLog().info("history page: a press while an operation is under way starts nothing");
}

THistoryPage::Operation::~Operation() {
    if (owner_) page_.busy_ = false;
}

bool THistoryPage::onWorker(const std::string &label, std::function<void(HistoryJob &)> work) {
    std::shared_ptr<HistoryJob> job = worker_.post(std::move(work), label);
    const bool served = view_.waitForJob(*job, label);
    if (!served || !job->done()) {
        // The program ends: the job stops at its cancel, within a moment,
        // before the locals it uses go.
        job->cancel();
        job->wait();
        return false;
    }
    return !job->cancelled();
}

void THistoryPage::prepareOpen() {
    rowsPerPage_ = std::max(view_.rowsPerPageFit(), 1);
    DateTime t = now();
    view_.presetPickers(addDays(t, -1), t, addDays(t, 1));
}

void THistoryPage::showAllRecords() {
    if (holds_ > 0) {
        refreshPending_ = true;
        return;
    }
    showAllRecordsNow();
}

void THistoryPage::showAllRecordsNow() {
    // Another process's rows are seen by the next read of the connection.
    query_ = HistoryQuery::allRecords();
    RefreshHold hold(*this); // a refresh meanwhile comes after this one
    showPage(1);
    currentPage_ = 1;
    view_.setPageEditText("1");
}

void THistoryPage::search() {
    // The bound counts from the press: the wait for the worker included.
    const auto pressed = std::chrono::steady_clock::now();
    Operation op(*this);
    if (!op) return;
    RefreshHold hold(*this);
    HistoryQuery query = HistoryQuery::search(criteriaFromControls(view_.searchControls()));
    std::string why;
    if (!show(query, 1, &why, pressed)) {
        // The query in force stays, and so does its page on the grid.
        if (!why.empty()) view_.notice(why);
        return;
    }
    query_ = std::move(query);
    currentPage_ = 1;
}

std::vector<HistoryListRow> THistoryPage::fetchPage(sql::Database &db, const HistoryQuery &query, int page,
                                                    int perPage, std::int64_t count) {
    // The rows of a page are found by their IDs: the count keeps the query's
    // IDs in order, so page p starts at the ((p - 1) * rowsPerPage + 1)th.
    const std::int64_t before = static_cast<std::int64_t>(page - 1) * perPage;
    if (before >= count) {
        // Past the last row: an empty page, unless there is no row at all
        // (no largest earlier ID: the step fails; page 1 is then empty).
        if (count == 0 && page > 1) throw sql::Error(0, "no rows before the page");
        return {};
    }
    const std::vector<std::int64_t> &ids = count_.ids();
    const std::size_t first = static_cast<std::size_t>(before);
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(perPage), ids.size() - first);
    return readRows(db, query.rowsByIdSql(std::span(ids).subspan(first, n), listColumns()));
}

void THistoryPage::readPage(HistoryJob &job, const HistoryQuery &query, int page, int perPage,
                            std::chrono::steady_clock::time_point deadline, PageRead &out) {
    if (!job.connection().isOpen()) {
        deskLog().warn("history page {}: history not open", page);
        out.why = kNotOpenText;
        return;
    }
    try {
        sql::Database &db = job.db();
        // A degenerate pattern over long texts can take minutes: stopped.
        const auto left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{});
        sql::TimeLimit limit(db, std::chrono::duration_cast<std::chrono::milliseconds>(left));
        ReadTransaction read(db);
        out.count = count_.get(db, query);
        if (!job.step(1, 2)) return; // cancelled between the count and the rows
        out.rows = fetchPage(db, query, page, perPage, out.count);
        out.ids = count_.sharedIds();
        out.ok = true;
    } catch (const sql::Error &e) {
        if (job.cancelled()) return; // the operator's cancel says it all
        deskLog().warn("history page {}: {}", page, e.what());
        out.why = searchFailure(e);
    }
}

void THistoryPage::showPage(int page) { show(query_, page); }

void THistoryPage::showPageUnlessRefreshed(int page) {
    if (!refreshPending_) showPage(page);
}

bool THistoryPage::show(const HistoryQuery &query, int page, std::string *why,
                        std::chrono::steady_clock::time_point pressed) {
    if (rowsPerPage_ == 0) return true;
    PageRead r;
    const int perPage = rowsPerPage_;
    const auto deadline = pressed + searchLimit_;
    if (!onWorker(kSearchingText, [&](HistoryJob &job) { readPage(job, query, page, perPage, deadline, r); }) || !r.ok) {
        if (why) *why = r.why;
        return false;
    }
    // Shown only when all of it was read: grid, labels and query agree.
    const std::int64_t n = r.count;
    pageCount_ = static_cast<int>(n / rowsPerPage_ + (n % rowsPerPage_ != 0 ? 1 : 0));
    view_.setRecordCountText(n > 0 ? "共有记录" + std::to_string(n) + "条" : kNoRecordsText);
    rows_ = std::move(r.rows);
    shownIds_ = std::move(r.ids);
    view_.showRows(rows_);
    view_.setPageLabel("页次：" + std::to_string(page) + "/" + std::to_string(pageCount_));
    view_.setPageEditText(std::to_string(page));
    return true;
}

void THistoryPage::priorPage() {
    Operation op(*this);
    if (!op) return;
    RefreshHold hold(*this);
    if (currentPage_ <= 1) {
        view_.notice(kFirstPageText);
        return;
    }
    --currentPage_;
    showPage(currentPage_);
    view_.setPageEditText(std::to_string(currentPage_));
}

void THistoryPage::nextPage() {
    Operation op(*this);
    if (!op) return;
    RefreshHold hold(*this);
    if (currentPage_ < pageCount_) {
        ++currentPage_;
        showPage(currentPage_);
        view_.setPageEditText(std::to_string(currentPage_));
    } else {
        view_.notice(kLastPageText);
    }
}

void THistoryPage::pageEditEnter(const std::string &text) {
    Operation op(*this);
    if (!op) return;
    RefreshHold hold(*this);
    if (text.empty()) return;
    int k = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), k);
    if (ec != std::errc() || end != text.data() + text.size() || k < 1 || k > pageCount_) {
        view_.notice(kPageOutOfRangeText);
        return;
    }
    showPage(k);
    currentPage_ = k;
}

namespace {

// How a delete on the worker ended.
struct DeleteOutcome {
    std::optional<std::int64_t> deleted; // nullopt: cancelled, or failed (why set)
    std::string why;
};

// Runs a delete on the worker's connection; a cancel leaves the history as
// it was.
template <class Delete> void runDelete(HistoryJob &job, const char *what, DeleteOutcome &out, Delete del) {
    try {
        out.deleted = del(job.db());
    } catch (const sql::Error &e) {
        out.deleted.reset();
        if (job.cancelled()) return;
        deskLog().warn("history {}: {}", what, e.what());
        out.why = deleteFailure(e);
    }
}

} // namespace

void THistoryPage::deleteCurrent() {
    Operation op(*this);
    if (!op) return;
    if (rows_.empty()) {
        view_.notice(kNothingToDeleteText);
        return;
    }
    // The row and the query as they are when the operator pressed the button.
    int row = view_.currentRow();
    if (row < 0 || row >= static_cast<int>(rows_.size())) row = 0;
    const std::int64_t id = rows_[static_cast<std::size_t>(row)].id;
    const HistoryQuery query = query_;
    RefreshHold hold(*this);
    if (!view_.confirm(kConfirmDeleteText)) return;
    DeleteOutcome out;
    // Only a row of that query, as the grid's query held it.
    const bool finished = onWorker(kDeletingText, [&](HistoryJob &job) {
        runDelete(job, ("delete " + std::to_string(id)).c_str(), out,
                  [&](sql::Database &db) { return deleteRows(db, query, std::span(&id, 1)); });
    });
    if (!out.why.empty()) {
        view_.notice(out.why);
        return;
    }
    if (!finished || !out.deleted) {
        deskLog().info("history delete of {} cancelled: nothing deleted", id);
        return;
    }
    showPageUnlessRefreshed(currentPage_);
}

void THistoryPage::deleteAll() {
    Operation op(*this);
    if (!op) return;
    if (rows_.empty()) {
        view_.notice(kNothingToDeleteText);
        return;
    }
    // The query and its IDs as shown when the button was pressed.
    const HistoryQuery query = query_;
    const HistoryIdList ids = shownIds_;
    RefreshHold hold(*this);
    if (!view_.confirm(kConfirmDeleteAllText)) return;
    DeleteOutcome out;
    const bool finished = onWorker(kDeletingText, [&](HistoryJob &job) {
        runDelete(job, "delete of a search", out, [&](sql::Database &db) {
            // A cancel between two parts rolls back what was deleted.
            return deleteQueryRows(db, query, *ids, &job);
        });
    });
    if (!out.why.empty()) {
        view_.notice(out.why);
        return;
    }
    if (!finished || !out.deleted) {
        deskLog().info("history delete of a search cancelled: nothing deleted");
        return;
    }
    if (hold.refreshPending()) return;
    showPage(1);
    currentPage_ = 1;
}

std::optional<TableSnapshot> THistoryPage::snapshot(sql::Database &db, const HistoryQuery &query,
                                                    const std::vector<std::int64_t> &ids, LongWork &work) {
    TableSnapshot snap;
    for (const char *c : kHistoryGridColumns) snap.titles.emplace_back(c);
    ReadTransaction read(db);
    const std::size_t total = ids.size();
    snap.rows.reserve(total);
    const bool whole = forEachRowById(db, query, ids, listColumns(), [&](sql::Statement &st) {
        std::vector<std::string> cells(kHistoryGridColumns.size());
        for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = st.columnText(static_cast<int>(i + 1));
        snap.rows.push_back(std::move(cells));
        return snap.rows.size() % 512 != 0 || work.step(snap.rows.size(), std::max(total, snap.rows.size()));
    });
    if (!whole) return std::nullopt;
    if (!work.step(snap.rows.size(), snap.rows.size())) return std::nullopt;
    return snap;
}

void THistoryPage::printData() {
    Operation op(*this);
    if (!op) return;
    if (rows_.empty()) {
        view_.notice(kNothingToPrintText);
        return;
    }
    const HistoryQuery query = query_;
    const HistoryIdList ids = shownIds_;
    // A refresh that arrives before the preview has closed waits for it.
    RefreshHold hold(*this);
    std::unique_ptr<PrintLayout> layout;
    {
        // The rows read on the worker, then laid out here.
        std::optional<TableSnapshot> snap;
        bool failed = false;
        const bool finished = onWorker(kPreparingPrintText, [&](HistoryJob &job) {
            try {
                snap = snapshot(job.db(), query, *ids, job);
            } catch (const sql::Error &e) {
                snap.reset();
                if (job.cancelled()) return;
                deskLog().warn("history print: {}", e.what());
                failed = true;
            }
        });
        if (failed) {
            view_.errorBox(kPrintReadFailedText);
            return;
        }
        if (!finished || !snap) return; // cancelled
        std::unique_ptr<LongWork> work = view_.beginWork(kPreparingPrintText);
        layout = view_.layoutPrint(std::move(*snap), *work);
        if (!layout) return; // cancelled
    }
    if (layout->pageCount() > kPrintAskPages && !view_.confirm(printPagesQuestion(layout->pageCount()))) return;
    view_.previewPrint(*layout);
    showPageUnlessRefreshed(currentPage_);
}

namespace {

// Writes the workbook of the query's rows with these IDs (those still
// there), the columns as listed; the rows written go to exported.
XlsResult writeExcel(sql::Database &db, const HistoryQuery &query, const std::vector<std::int64_t> &ids,
                     const std::vector<XlsColumn> &columns, const std::string &list, const std::string &target,
                     std::int64_t &exported, LongWork &work) {
    ReadTransaction read(db);
    // The rows of the list that are still there, then those rows.
    std::int64_t n = 0;
    forEachRowById(db, query, ids, "count(*)", [&](sql::Statement &st) {
        n += st.columnInt64(0);
        return true;
    });
    exported = n;
    std::vector<std::vector<std::string>> part;
    std::size_t next = 0, partStart = 0;
    return writeXlsWorkbook(target, columns, static_cast<std::size_t>(n),
                            [&](std::size_t, std::vector<std::string> &cells) {
                                while (next == part.size()) {
                                    if (partStart >= ids.size() || !work.step(partStart, ids.size())) return false;
                                    part.clear();
                                    next = 0;
                                    const std::size_t k = std::min(kRowsByIdPart, ids.size() - partStart);
                                    forEachRowById(db, query, std::span(ids).subspan(partStart, k), list,
                                                   [&](sql::Statement &st) {
                                                       std::vector<std::string> row(columns.size());
                                                       for (std::size_t i = 0; i < row.size(); ++i)
                                                           row[i] = st.columnText(static_cast<int>(i));
                                                       part.push_back(std::move(row));
                                                       return true;
                                                   });
                                    partStart += k;
                                }
                                cells = std::move(part[next++]);
                                return true;
                            });
}

} // namespace

void THistoryPage::exportExcel() {
    Operation op(*this);
    if (!op) return;
    // The query as it is when the operator pressed the button: the picker
    // and its save dialog serve refreshes while they are open.
    const HistoryQuery query = query_;
    const HistoryIdList ids = shownIds_;
    RefreshHold hold(*this);
    std::optional<ExcelExportChoice> choice = view_.chooseExcelExport();
    if (!choice || choice->fields.empty() || choice->fileName.empty()) return;
    // Only the offered names reach the statement, in the list's order.
    std::vector<XlsColumn> columns;
    std::string list;
    for (const char *f : kExcelExportFields) {
        if (std::find(choice->fields.begin(), choice->fields.end(), f) == choice->fields.end()) continue;
        columns.push_back({f, excelKind(f)});
        list += (list.empty() ? "" : ",") + std::string(f);
    }
    if (columns.empty()) return;
    XlsResult written;
    const std::string target = excelTargetName(choice->fileName);
    std::int64_t exported = 0;
    const bool finished = onWorker(kExportingText, [&](HistoryJob &job) {
        try {
            written = writeExcel(job.db(), query, *ids, columns, list, target, exported, job);
        } catch (const sql::Error &e) {
            written.ok = false;
            written.error = kExcelReadFailedText;
            written.detail = e.what();
        }
    });
    if (!finished) {
        // Cancelled: the workbook was not renamed into place.
        deskLog().info("excel export to {} cancelled", target);
        showPageUnlessRefreshed(currentPage_);
        return;
    }
    // The operator learns how it ended: the rows and the file, or why not.
    if (written) {
        deskLog().info("excel export: {} rows to {}", exported, target);
        view_.plainMessage("已导出 " + std::to_string(exported) + " 条记录到 Excel 文件：\n" + target);
    } else {
        deskLog().warn("excel export to {}: {} ({})", target, written.error, written.detail);
        view_.errorBox(kExcelFailedText + written.error);
    }
    showPageUnlessRefreshed(currentPage_);
}

void THistoryPage::printShownCard(const CardRecord &card, const std::string &photoBmp) {
    CardPrintResult r = PrintShownCard(card, photoBmp);
    switch (r.outcome) {
    case CardPrintOutcome::Printed:
    case CardPrintOutcome::RenderFailed: break;
    case CardPrintOutcome::NoPrinter: view_.plainMessage(kNoPrinterText); break;
    case CardPrintOutcome::NoRenderer:
        // The library by name; the loader's own text is in the log.
        view_.errorBox("证件打印组件无法使用（" + r.detail.substr(0, r.detail.find(": ")) + "），未打印；原因见日志。");
        break;
    }
}

} // namespace porvan
