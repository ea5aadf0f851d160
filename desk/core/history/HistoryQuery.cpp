#include "HistoryQuery.h"

#include <algorithm>
#include <string>

#include <sqlite3.h>

#include "SqlDb.h"

namespace porvan {
namespace {

// A value written into the text as a string literal, quotes doubled.
std::string sqlLiteral(std::string_view value) {
    std::string out = "'";
    for (char c : value) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

// The criteria as SQL: with `literal` false each value becomes '?' and goes
// to params; with it true each value is written as a quoted literal.
BoundSql renderWhere(const HistoryCriteria &c, bool literal) {
    BoundSql out;
    auto add = [&](std::string_view expression, const std::string &value) {
        out.text += out.text.empty() ? " WHERE " : " AND ";
        out.text += expression;
        if (literal) {
            out.text += sqlLiteral(value);
        } else {
            out.text += '?';
            out.params.push_back(value);
        }
    };
    auto contains = [](const std::string &text) { return "%" + text + "%"; };
    // A start at midnight is written as the date alone: a read time stored
    // as a date (the view takes "yyyy-MM-dd") is that day's midnight, and
    // as text it sorts before "yyyy-MM-dd 00:00:00".
    auto from = [](const DateTime &t) {
        return t.hour == 0 && t.minute == 0 && t.second == 0 ? formatDate(t) : formatDateTime(t);
    };
    if (c.readFrom) add("读卡时间 >= ", from(*c.readFrom));
    if (c.readTo) add("读卡时间 <= ", formatDateTime(*c.readTo));
    if (c.idNumber) add("身份证号码 LIKE ", contains(*c.idNumber));
    if (c.name) add("姓名 LIKE ", contains(*c.name));
    if (c.address) add("家庭住址 LIKE ", contains(*c.address));
    if (c.sex) add("性别 LIKE ", contains(*c.sex));
    return out;
}

// where + " AND " + extra (or " WHERE " + extra).
BoundSql andAlso(BoundSql where, std::string_view extra) {
    where.text += where.text.empty() ? " WHERE " : " AND ";
    where.text += extra;
    return where;
}

BoundSql wrap(std::string_view head, BoundSql body, std::string_view tail) {
    body.text = std::string(head) + body.text + std::string(tail);
    return body;
}

} // namespace

void BoundSql::bindTo(sql::Statement &st) const {
    int index = 0;
    for (const auto &p : params) st.bind(++index, p);
}

HistoryQuery HistoryQuery::search(HistoryCriteria criteria) {
    for (auto *text : {&criteria.idNumber, &criteria.name, &criteria.address})
        if (*text && (*text)->empty()) text->reset();
    return HistoryQuery(std::move(criteria));
}

bool HistoryQuery::hasCriteria() const { return !(criteria_ == HistoryCriteria{}); }

BoundSql HistoryQuery::whereSql() const { return renderWhere(criteria_, false); }

BoundSql HistoryQuery::selectSql(std::string_view columns) const {
    return wrap("SELECT " + std::string(columns) + " FROM ReadHistoryRows", whereSql(), " ORDER BY ID");
}

BoundSql HistoryQuery::selectWithPhotoSql(std::string_view columns) const {
    return wrap("SELECT " + std::string(columns) +
                    ",ReadHistoryPhoto.照片信息 FROM ReadHistoryRows LEFT JOIN ReadHistoryPhoto"
                    " ON ReadHistoryPhoto.ID = ReadHistoryRows.ID",
                whereSql(), " ORDER BY ReadHistoryRows.ID");
}

BoundSql HistoryQuery::countSql() const { return wrap("SELECT count(*) FROM ReadHistoryRows", whereSql(), ""); }

BoundSql HistoryQuery::pageSql(std::optional<std::int64_t> afterId, int limit, std::string_view columns) const {
    BoundSql where = afterId ? andAlso(whereSql(), "ID > " + std::to_string(*afterId)) : whereSql();
    return wrap("SELECT " + std::string(columns) + " FROM ReadHistoryRows", std::move(where),
                " ORDER BY ID LIMIT " + std::to_string(limit));
}

BoundSql HistoryQuery::pageBeforeSql(std::optional<std::int64_t> beforeId, int limit,
                                     std::string_view columns) const {
    BoundSql where = beforeId ? andAlso(whereSql(), "ID < " + std::to_string(*beforeId)) : whereSql();
    return wrap("SELECT " + std::string(columns) + " FROM ReadHistoryRows", std::move(where),
                " ORDER BY ID DESC LIMIT " + std::to_string(limit));
}

BoundSql HistoryQuery::largestIdOfFirstSql(std::int64_t rows) const {
    return wrap("SELECT max(ID) FROM (SELECT ID FROM ReadHistoryRows", whereSql(),
                " ORDER BY ID LIMIT " + std::to_string(rows) + ")");
}

BoundSql HistoryQuery::smallestIdOfLastSql(std::int64_t rows) const {
    return wrap("SELECT min(ID) FROM (SELECT ID FROM ReadHistoryRows", whereSql(),
                " ORDER BY ID DESC LIMIT " + std::to_string(rows) + ")");
}

BoundSql HistoryQuery::deleteSql() const { return wrap("DELETE FROM ReadHistoryRows", whereSql(), ""); }

namespace {

// The index idListSql scans: every index holds the row's ID, and an index
// entry is far smaller than the row. All records and a lone text criterion
// on 身份证号码, 姓名 or 家庭住址 are answered by that column's index alone
// (SQLite's planner would scan the rows for a LIKE with a leading '%'); a
// time range uses its index by itself; other mixes need the rows.
const char *idListIndex(const HistoryCriteria &c) {
    if (c.readFrom || c.readTo || c.sex) return nullptr;
    const int texts = (c.idNumber ? 1 : 0) + (c.name ? 1 : 0) + (c.address ? 1 : 0);
    if (texts > 1) return nullptr;
    if (c.name) return "ReadHistoryName";
    if (c.address) return "ReadHistoryAddress";
    return "ReadHistoryIdNumber";
}

} // namespace

BoundSql HistoryQuery::idListSql(bool indexHint) const {
    const char *index = indexHint ? idListIndex(criteria_) : nullptr;
    return wrap(index ? "SELECT ID FROM ReadHistoryRows INDEXED BY " + std::string(index) : "SELECT ID FROM ReadHistoryRows",
                whereSql(), "");
}

BoundSql HistoryQuery::idListSql(sql::Database &db) const {
    const char *index = idListIndex(criteria_);
    return idListSql(index && db.queryInt64("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = ?", index) > 0);
}

BoundSql HistoryQuery::rowsByIdSql(std::span<const std::int64_t> ids, std::string_view columns) const {
    std::string list;
    for (std::int64_t id : ids) list += (list.empty() ? "" : ",") + std::to_string(id);
    return wrap("SELECT " + std::string(columns) + " FROM ReadHistoryRows", andAlso(whereSql(), "ID IN (" + list + ")"),
                " ORDER BY ID");
}

std::string HistoryQuery::strSql() const {
    return "SELECT * FROM ReadHistory" + renderWhere(criteria_, true).text + " ORDER BY ID";
}

HistoryRowCount::Stamp HistoryRowCount::stamp(sql::Database &db) {
    Stamp s;
    s.connection = db.handle();
    s.dataVersion = db.queryInt64("PRAGMA data_version");
    s.ownChanges = sqlite3_total_changes(db.handle());
    return s;
}

std::int64_t HistoryRowCount::get(sql::Database &db, const HistoryQuery &query) {
    Stamp now = stamp(db);
    if (valid_ && query_ == query && stamp_ == now) return static_cast<std::int64_t>(ids_->size());
    valid_ = false;
    auto ids = std::make_shared<std::vector<std::int64_t>>();
    BoundSql list = query.idListSql(db);
    sql::Statement st = db.prepare(list.text);
    list.bindTo(st);
    while (st.step()) ids->push_back(st.columnInt64(0));
    std::sort(ids->begin(), ids->end());
    ids_ = std::move(ids);
    query_ = query;
    stamp_ = now;
    valid_ = true;
    return static_cast<std::int64_t>(ids_->size());
}

} // namespace porvan
