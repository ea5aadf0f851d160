// currentQuery: the history page's query in force, kept as criteria of our
// own rather than SQL text. It renders SQLite SQL whose every operator value
// is a bound parameter ('?', bound in order), so nothing typed on the page
// can change what a statement does; a '%' typed by the operator still
// matches any characters (LIKE), a quote only itself.
//
// Its statements read and delete the rows' table ReadHistoryRows (and the
// photo table) directly; only strSql, the text handed to the backup
// program, names the ReadHistory view, which shows the photo too.
//
// Every list of rows is in ID order. Pages after the first are reached by
// ID (keyset: the rows above the largest ID of the earlier pages), never by
// skipping rows.
//
//   HistoryQuery q = HistoryQuery::search(criteria);
//   BoundSql count = q.countSql();           // SELECT count(*) ... WHERE ...
//   BoundSql page = q.pageSql(lastId, 20);   // ... AND ID > lastId ORDER BY ID LIMIT 20
//   std::string text = q.strSql();           // the same with quoted literals
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "uPublic.h"

namespace porvan::sql {
class Database;
class Statement;
} // namespace porvan::sql

namespace porvan {

// One statement: its text and the text values of its '?' markers in order.
struct BoundSql {
    std::string text;
    std::vector<std::string> params;
    // Binds params to 1, 2, ... of a statement prepared from text.
    void bindTo(sql::Statement &st) const;
    friend bool operator==(const BoundSql &, const BoundSql &) = default;
};

// The search page's criteria; an absent one does not narrow the list.
struct HistoryCriteria {
    std::optional<DateTime> readFrom{}; // 读卡时间 >= (inclusive)
    std::optional<DateTime> readTo{};   // 读卡时间 <= (inclusive)
    // "Contains" texts, compared by LIKE with '%' before and after the text
    // as typed (not trimmed). An empty ID number, name or address is no
    // criterion; a sex is one whenever it is set.
    std::optional<std::string> idNumber{}; // 身份证号码
    std::optional<std::string> name{};     // 姓名
    std::optional<std::string> address{};  // 家庭住址
    std::optional<std::string> sex{};      // 性别
    friend bool operator==(const HistoryCriteria &, const HistoryCriteria &) = default;
};

// The columns of a listed row: ID, then the grid's columns.
inline constexpr const char *kHistoryListColumns = "ID,读卡时间,身份证号码,姓名,性别,民族,出生日期,家庭住址";

class HistoryQuery {
public:
    // All records (the query at start-up).
    HistoryQuery() = default;
    static HistoryQuery allRecords() { return HistoryQuery(); }
    // The search: empty ID number / name / address texts are dropped.
    static HistoryQuery search(HistoryCriteria criteria);

    const HistoryCriteria &criteria() const { return criteria_; }
    bool hasCriteria() const;

    // " WHERE c1 AND c2 ..." (leading blank), or "" without criteria.
    BoundSql whereSql() const;
    // Every row, in ID order: SELECT <columns> FROM ReadHistoryRows ... ORDER BY ID.
    // columns is our own list (names of ReadHistoryRows), never operator text.
    BoundSql selectSql(std::string_view columns = "*") const;
    // The same rows with the photo (照片信息, NULL when the row has none) as
    // the last column.
    BoundSql selectWithPhotoSql(std::string_view columns = "ReadHistoryRows.*") const;
    BoundSql countSql() const;
    // The rows with an ID above afterId (all rows when absent), in ID order,
    // at most limit of them.
    BoundSql pageSql(std::optional<std::int64_t> afterId, int limit,
                     std::string_view columns = kHistoryListColumns) const;
    // The limit rows just below beforeId (all rows when absent), highest ID
    // first: the page before a shown one, and the last page.
    BoundSql pageBeforeSql(std::optional<std::int64_t> beforeId, int limit,
                           std::string_view columns = kHistoryListColumns) const;
    // The largest ID among the first `rows` rows (NULL when there is none):
    // the key a page after those rows starts above.
    BoundSql largestIdOfFirstSql(std::int64_t rows) const;
    // The smallest ID among the last `rows` rows (NULL when there is none).
    BoundSql smallestIdOfLastSql(std::int64_t rows) const;
    // Deletes every row of the query (their photos go with them).
    BoundSql deleteSql() const;
    // The IDs of the query's rows in no particular order, read through the
    // smallest index that answers the criteria (the caller sorts them):
    // all records and a lone ID-number, name or address criterion scan
    // that column's index (INDEXED BY), not the rows. indexHint false
    // leaves the choice to SQLite.
    BoundSql idListSql(bool indexHint = true) const;
    // The same, with the hint only when db's file has that index (a file
    // whose start-up migration failed may lack it).
    BoundSql idListSql(sql::Database &db) const;
    // The rows of the query with these IDs (our own numbers), in ID order.
    BoundSql rowsByIdSql(std::span<const std::int64_t> ids, std::string_view columns = kHistoryListColumns) const;

    // The query as one SQLite text, every value written as a string literal
    // between single quotes with each quote inside it doubled (for a
    // sibling program that takes SQL text): SELECT * FROM ReadHistory, the
    // 17 columns of the hand-off with the photo, in ID order.
    std::string strSql() const;

    friend bool operator==(const HistoryQuery &, const HistoryQuery &) = default;

private:
    explicit HistoryQuery(HistoryCriteria criteria) : criteria_(std::move(criteria)) {}
    HistoryCriteria criteria_;
};

// The row count of a query on one connection, counted again only when the
// query or the table has changed (a change through this connection, or one
// committed by another connection or process). It keeps the rows' IDs in
// order with the count, so that any page's first ID is at hand: a page
// jump costs no more than the next page.
class HistoryRowCount {
public:
    // Throws sql::Error when the count fails.
    std::int64_t get(sql::Database &db, const HistoryQuery &query);
    // The IDs of the rows counted by the last get(), ascending.
    const std::vector<std::int64_t> &ids() const { return *ids_; }
    // The same list, kept as it is by whoever holds it: a later count makes
    // a list of its own.
    std::shared_ptr<const std::vector<std::int64_t>> sharedIds() const { return ids_; }
    // Forget the count (after the connection was reopened).
    void invalidate() { valid_ = false; }

    // What the table looks like to this connection now: equal stamps mean
    // no row was changed in between.
    struct Stamp {
        std::int64_t dataVersion = 0;
        std::int64_t ownChanges = 0;
        const void *connection = nullptr;
        friend bool operator==(const Stamp &, const Stamp &) = default;
    };
    static Stamp stamp(sql::Database &db);

private:
    bool valid_ = false;
    HistoryQuery query_;
    Stamp stamp_;
    std::shared_ptr<const std::vector<std::int64_t>> ids_ = std::make_shared<const std::vector<std::int64_t>>();
};

} // namespace porvan
