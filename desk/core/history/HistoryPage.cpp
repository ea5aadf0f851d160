#include "HistoryPage.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <iterator>

#include "CardPrint.h"
#include "DeskLog.h"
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

THistoryPage::THistoryPage(HistoryConnection &conn, HistoryPageView &view) : conn_(conn), view_(view) {}

THistoryPage::RefreshHold::RefreshHold(THistoryPage &page) : page_(page) { ++page_.holds_; }

THistoryPage::RefreshHold::~RefreshHold() {
    if (--page_.holds_ == 0 && page_.refreshPending_) {
        page_.refreshPending_ = false;
        page_.showAllRecordsNow();
    }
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
    // Another process's rows are seen by the next read of this connection;
    // the cached count goes so that it is taken again.
    count_.invalidate();
    query_ = HistoryQuery::allRecords();
    showPage(1);
    currentPage_ = 1;
    view_.setPageEditText("1");
}

void THistoryPage::search() {
    HistoryQuery query = HistoryQuery::search(criteriaFromControls(view_.searchControls()));
    std::string why;
    if (!show(query, 1, &why)) {
        // The query in force stays, and so does its page on the grid.
        view_.notice(why);
        return;
    }
    query_ = std::move(query);
    currentPage_ = 1;
}

std::vector<HistoryListRow> THistoryPage::fetchPage(const HistoryQuery &query, int page, std::int64_t count) {
    // The rows of a page are found by their IDs: the count keeps the query's
    // IDs in order, so page p starts at the ((p - 1) * rowsPerPage + 1)th.
    const std::int64_t before = static_cast<std::int64_t>(page - 1) * rowsPerPage_;
    if (before >= count) {
        // Past the last row: an empty page, unless there is no row at all
        // (no largest earlier ID: the step fails; page 1 is then empty).
        if (count == 0 && page > 1) throw sql::Error(0, "no rows before the page");
        return {};
    }
    const std::vector<std::int64_t> &ids = count_.ids();
    const std::size_t first = static_cast<std::size_t>(before);
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(rowsPerPage_), ids.size() - first);
    return readRows(conn_.db(), query.rowsByIdSql(std::span(ids).subspan(first, n), listColumns()));
}

void THistoryPage::showPage(int page) { show(query_, page); }

void THistoryPage::showPageUnlessRefreshed(int page) {
    if (!refreshPending_) showPage(page);
}

bool THistoryPage::show(const HistoryQuery &query, int page, std::string *why) {
    if (rowsPerPage_ == 0) return true;
    if (!conn_.isOpen()) {
        deskLog().warn("history page {}: history not open", page);
        if (why) *why = kNotOpenText;
        return false;
    }
    try {
        sql::Database &db = conn_.db();
        // A degenerate pattern over long texts can take minutes: stopped.
        sql::TimeLimit limit(db, searchLimit_);
        ReadTransaction read(db);
        const std::int64_t n = count_.get(db, query);
        std::vector<HistoryListRow> rows = fetchPage(query, page, n);
        // Shown only when all of it was read: grid, labels and query agree.
        pageCount_ = static_cast<int>(n / rowsPerPage_ + (n % rowsPerPage_ != 0 ? 1 : 0));
        view_.setRecordCountText(n > 0 ? "共有记录" + std::to_string(n) + "条" : kNoRecordsText);
        rows_ = std::move(rows);
        shownIds_ = count_.sharedIds();
        view_.showRows(rows_);
        view_.setPageLabel("页次：" + std::to_string(page) + "/" + std::to_string(pageCount_));
        view_.setPageEditText(std::to_string(page));
        return true;
    } catch (const sql::Error &e) {
        deskLog().warn("history page {}: {}", page, e.what());
        if (why) *why = searchFailure(e);
        return false;
    }
}

void THistoryPage::priorPage() {
    if (currentPage_ <= 1) {
        view_.notice(kFirstPageText);
        return;
    }
    --currentPage_;
    showPage(currentPage_);
    view_.setPageEditText(std::to_string(currentPage_));
}

void THistoryPage::nextPage() {
    if (currentPage_ < pageCount_) {
        ++currentPage_;
        showPage(currentPage_);
        view_.setPageEditText(std::to_string(currentPage_));
    } else {
        view_.notice(kLastPageText);
    }
}

void THistoryPage::pageEditEnter(const std::string &text) {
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

void THistoryPage::deleteCurrent() {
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
    try {
        // Only a row of that query, as the grid's query held it.
        if (!conn_.isOpen()) throw sql::Error(0, "history not open");
        deleteRows(conn_.db(), query, std::span(&id, 1));
    } catch (const sql::Error &e) {
        deskLog().warn("history delete {}: {}", id, e.what());
        view_.notice(deleteFailure(e));
        return;
    }
    showPageUnlessRefreshed(currentPage_);
}

void THistoryPage::deleteAll() {
    if (rows_.empty()) {
        view_.notice(kNothingToDeleteText);
        return;
    }
    const HistoryQuery query = query_;
    const HistoryIdList ids = shownIds_;
    RefreshHold hold(*this);
    if (!view_.confirm(kConfirmDeleteAllText)) return;
    std::optional<std::int64_t> deleted;
    try {
        if (!conn_.isOpen()) throw sql::Error(0, "history not open");
        std::unique_ptr<LongWork> work = view_.beginWork(kDeletingText);
        deleted = deleteQueryRows(conn_.db(), query, *ids, work.get());
    } catch (const sql::Error &e) {
        deskLog().warn("history delete of a search: {}", e.what());
        view_.notice(deleteFailure(e));
        return;
    }
    if (!deleted) {
        deskLog().info("history delete of a search cancelled: nothing deleted");
        return;
    }
    if (hold.refreshPending()) return;
    showPage(1);
    currentPage_ = 1;
}

std::optional<TableSnapshot> THistoryPage::snapshot(const HistoryQuery &query, const std::vector<std::int64_t> &ids,
                                                    LongWork &work) {
    TableSnapshot snap;
    for (const char *c : kHistoryGridColumns) snap.titles.emplace_back(c);
    sql::Database &db = conn_.db();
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
        // Reading the rows and laying them out: two halves of one progress.
        std::unique_ptr<LongWork> work = view_.beginWork(kPreparingPrintText);
        constexpr std::size_t kHalf = 1000;
        WorkPhase reading(*work, 0, kHalf, 2 * kHalf);
        std::optional<TableSnapshot> snap;
        try {
            snap = snapshot(query, *ids, reading);
        } catch (const sql::Error &e) {
            work.reset();
            deskLog().warn("history print: {}", e.what());
            view_.errorBox(kPrintReadFailedText);
            return;
        }
        if (!snap) return; // cancelled
        WorkPhase laying(*work, kHalf, kHalf, 2 * kHalf);
        layout = view_.layoutPrint(std::move(*snap), laying);
        if (!layout) return; // cancelled
    }
    if (layout->pageCount() > kPrintAskPages && !view_.confirm(printPagesQuestion(layout->pageCount()))) return;
    view_.previewPrint(*layout);
    showPageUnlessRefreshed(currentPage_);
}

void THistoryPage::exportExcel() {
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
    try {
        sql::Database &db = conn_.db();
        ReadTransaction read(db);
        // The rows of the list that are still there, then those rows.
        std::int64_t n = 0;
        forEachRowById(db, query, *ids, "count(*)", [&](sql::Statement &st) {
            n += st.columnInt64(0);
            return true;
        });
        exported = n;
        std::vector<std::vector<std::string>> part;
        std::size_t next = 0, partStart = 0;
        written = writeXlsWorkbook(target, columns, static_cast<std::size_t>(n),
                                   [&](std::size_t, std::vector<std::string> &cells) {
                                       while (next == part.size()) {
                                           if (partStart >= ids->size()) return false;
                                           part.clear();
                                           next = 0;
                                           const std::size_t k = std::min(kRowsByIdPart, ids->size() - partStart);
                                           forEachRowById(db, query, std::span(*ids).subspan(partStart, k), list,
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
    } catch (const sql::Error &e) {
        written.ok = false;
        written.error = kExcelReadFailedText;
        written.detail = e.what();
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
