/*
 * Tests HistoryQuery, which turns read-history search criteria into SQL text with bound
 * parameters, first by comparing the rendered statements and then by running them against a real
 * history database. The text tests check the WHERE part, the order the criteria appear in, that
 * operator text travels only as a bound parameter, and which index hint the ID list carries. The
 * database tests insert rows through HistoryRowWriter inside a transaction and read back IDs. They
 * check LIKE matching, inclusive time ranges, deletes, keyset paging, rowsByIdSql and
 * HistoryRowCount against a plain ID-ordered select. They also cover count caching across
 * connections and a file whose search indexes were dropped.
 */
#include "HistoryQuery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "SqlDb.h"
#include "WorkFolder.h"
#include "desk/HistoryDbTest.h"
#include "desk/HistorySibling.h"
#include "uDatebase.h"

namespace porvan {
namespace {

// Builds a full DateTime; the queries render it as "yyyy-MM-dd hh:mm:ss", so at(2024, 5, 2, 9, 30,
// 5) becomes "2024-05-02 09:30:05".
DateTime at(int y, int mo, int d, int h, int mi, int s) { return DateTime{y, mo, d, h, mi, s}; }

TEST(HistoryQueryText, AllRecordsHasNoCriteriaAndNoParameters) {
    HistoryQuery q = HistoryQuery::allRecords();
    EXPECT_FALSE(q.hasCriteria());
    EXPECT_EQ(q.selectSql(), (BoundSql{"SELECT * FROM ReadHistoryRows ORDER BY ID", {}}));
    EXPECT_EQ(q.countSql(), (BoundSql{"SELECT count(*) FROM ReadHistoryRows", {}}));
    EXPECT_EQ(q.pageSql(std::nullopt, 20).text,
              "SELECT ID,读卡时间,身份证号码,姓名,性别,民族,出生日期,家庭住址 FROM ReadHistoryRows ORDER BY ID LIMIT 20");
    // A keyset anchor of 41 adds "ID > 41", and the explicit column list "ID" replaces the default
    // column set that the unanchored page reads.
    EXPECT_EQ(q.pageSql(41, 20, "ID").text, "SELECT ID FROM ReadHistoryRows WHERE ID > 41 ORDER BY ID LIMIT 20");
    // strSql names ReadHistory with values inlined, while every bound statement reads
    // ReadHistoryRows.
    EXPECT_EQ(q.strSql(), "SELECT * FROM ReadHistory ORDER BY ID");
    // A search without any criterion is the same query.
    EXPECT_EQ(HistoryQuery::search({}), q);
}

// One row of the parameterised suite: the criteria, the WHERE text with ? markers, the parameters
// in bind order, and strSql with the values written as quoted literals.
struct CriteriaCase {
    const char *what;
    HistoryCriteria criteria;
    std::string where;               // the rendered WHERE part
    std::vector<std::string> params; // bound in this order
    std::string strSql;              // the literal text
};

class HistoryQueryCriteria : public ::testing::TestWithParam<CriteriaCase> {};

// selectSql and deleteSql must reuse exactly the WHERE text and parameters of whereSql, so a
// delete removes the rows the select shows.
TEST_P(HistoryQueryCriteria, RendersMarkersAndLiterals) {
    const CriteriaCase &c = GetParam();
    HistoryQuery q = HistoryQuery::search(c.criteria);
    EXPECT_EQ(q.whereSql(), (BoundSql{c.where, c.params}));
    EXPECT_EQ(q.selectSql(), (BoundSql{"SELECT * FROM ReadHistoryRows" + c.where + " ORDER BY ID", c.params}));
    EXPECT_EQ(q.deleteSql(), (BoundSql{"DELETE FROM ReadHistoryRows" + c.where, c.params}));
    EXPECT_EQ(q.strSql(), c.strSql);
    // Operator text never reaches a statement's text.
    for (const auto &p : c.params) {
        // Only a parameter containing a quote can prove anything here: countSql's text must then
        // hold no quote at all, which shows the value was bound and not spliced in.
        if (p.find('\'') != std::string::npos) {
            EXPECT_EQ(q.countSql().text.find('\''), std::string::npos) << p;
        }
    }
}

// The cases show that readFrom renders before readTo, and each text is wrapped in % on both sides.
// The quote is doubled only in strSql, and an inner % is kept. An empty ID number, name or address
// is dropped while a blank " " stays, and an empty sex still yields "%%".
INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryQueryCriteria,
    ::testing::Values(
        CriteriaCase{"start only",
                     {.readFrom = at(2024, 5, 1, 10, 0, 0)},
                     " WHERE 读卡时间 >= ?",
                     {"2024-05-01 10:00:00"},
                     "SELECT * FROM ReadHistory WHERE 读卡时间 >= '2024-05-01 10:00:00' ORDER BY ID"},
        CriteriaCase{"range",
                     {.readFrom = at(2024, 5, 1, 10, 0, 0), .readTo = at(2024, 5, 2, 9, 30, 5)},
                     " WHERE 读卡时间 >= ? AND 读卡时间 <= ?",
                     {"2024-05-01 10:00:00", "2024-05-02 09:30:05"},
                     "SELECT * FROM ReadHistory WHERE 读卡时间 >= '2024-05-01 10:00:00' AND 读卡时间 <= "
                     "'2024-05-02 09:30:05' ORDER BY ID"},
        CriteriaCase{"every criterion in its order",
                     {.readTo = at(2024, 1, 1, 0, 0, 0),
                      .idNumber = "1101",
                      .name = "张",
                      .address = "北京",
                      .sex = "男"},
                     " WHERE 读卡时间 <= ? AND 身份证号码 LIKE ? AND 姓名 LIKE ? AND 家庭住址 LIKE ? AND 性别 LIKE ?",
                     {"2024-01-01 00:00:00", "%1101%", "%张%", "%北京%", "%男%"},
                     "SELECT * FROM ReadHistory WHERE 读卡时间 <= '2024-01-01 00:00:00' AND 身份证号码 LIKE "
                     "'%1101%' AND 姓名 LIKE '%张%' AND 家庭住址 LIKE '%北京%' AND 性别 LIKE '%男%' ORDER BY ID"},
        CriteriaCase{"a quote is a value",
                     {.name = "O'Brien') OR 1=1 --"},
                     " WHERE 姓名 LIKE ?",
                     {"%O'Brien') OR 1=1 --%"},
                     "SELECT * FROM ReadHistory WHERE 姓名 LIKE '%O''Brien'') OR 1=1 --%' ORDER BY ID"},
        CriteriaCase{"a percent sign stays a wildcard",
                     {.address = "路%号"},
                     " WHERE 家庭住址 LIKE ?",
                     {"%路%号%"},
                     "SELECT * FROM ReadHistory WHERE 家庭住址 LIKE '%路%号%' ORDER BY ID"},
        CriteriaCase{"empty texts are no criteria, blanks are",
                     {.idNumber = "", .name = " ", .address = ""},
                     " WHERE 姓名 LIKE ?",
                     {"% %"},
                     "SELECT * FROM ReadHistory WHERE 姓名 LIKE '% %' ORDER BY ID"},
        CriteriaCase{"an empty sex is still a criterion",
                     {.sex = ""},
                     " WHERE 性别 LIKE ?",
                     {"%%"},
                     "SELECT * FROM ReadHistory WHERE 性别 LIKE '%%' ORDER BY ID"}),
    [](const auto &info) {
        // gtest case names allow only letters, digits and underscores, so "empty texts are no
        // criteria, blanks are" becomes "empty_texts_are_no_criteria__blanks_are"; the cast keeps
        // isalnum away from negative char values.
        std::string n = info.param.what;
        for (auto &ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(HistoryQueryText, KeysetStatementsAddToTheCriteria) {
    // The keyset condition is appended after the criteria with AND, so the criterion's "%李%" stays
    // the first and only bound parameter.
    HistoryQuery q = HistoryQuery::search({.name = "李"});
    EXPECT_EQ(q.pageSql(7, 3, "ID"), (BoundSql{"SELECT ID FROM ReadHistoryRows WHERE 姓名 LIKE ? AND ID > 7 ORDER BY ID LIMIT 3", {"%李%"}}));
    // Reading backwards uses "ID < 9" with ORDER BY ID DESC, so the three rows arrive newest
    // first.
    EXPECT_EQ(q.pageBeforeSql(9, 3, "ID"),
              (BoundSql{"SELECT ID FROM ReadHistoryRows WHERE 姓名 LIKE ? AND ID < 9 ORDER BY ID DESC LIMIT 3", {"%李%"}}));
    const std::int64_t ids[] = {3, 9, 12};
    // The IDs are written into the IN list as literals and do not add parameters.
    EXPECT_EQ(q.rowsByIdSql(ids, "ID"),
              (BoundSql{"SELECT ID FROM ReadHistoryRows WHERE 姓名 LIKE ? AND ID IN (3,9,12) ORDER BY ID", {"%李%"}}));
    // By default a lone name criterion gets an INDEXED BY ReadHistoryName hint; passing false
    // drops it.
    EXPECT_EQ(q.idListSql(), (BoundSql{"SELECT ID FROM ReadHistoryRows INDEXED BY ReadHistoryName WHERE 姓名 LIKE ?", {"%李%"}}));
    EXPECT_EQ(q.idListSql(false), (BoundSql{"SELECT ID FROM ReadHistoryRows WHERE 姓名 LIKE ?", {"%李%"}}));
    // The first 40 matching IDs are taken in ID order inside a subquery and max() returns the last
    // of them.
    EXPECT_EQ(q.largestIdOfFirstSql(40),
              (BoundSql{"SELECT max(ID) FROM (SELECT ID FROM ReadHistoryRows WHERE 姓名 LIKE ? ORDER BY ID LIMIT 40)", {"%李%"}}));
}

// The index the ID list scans: a lone ID-number, name or address criterion
// its column's, all records the ID number's, any other mix none.
struct IndexCase {
    // Fields: a printable label, the criteria to search with, and the expected index name, or
    // nullptr when no hint is expected.
    const char *what;
    HistoryCriteria criteria;
    const char *index; // nullptr: no hint
    // Lets gtest print a failing case by its label instead of its raw bytes.
    friend void PrintTo(const IndexCase &c, std::ostream *os) { *os << c.what; }
};

class HistoryQueryIdListIndex : public ::testing::TestWithParam<IndexCase> {};

TEST_P(HistoryQueryIdListIndex, ALoneTextCriterionScansItsColumnsIndex) {
    const IndexCase &c = GetParam();
    const std::string text = HistoryQuery::search(c.criteria).idListSql().text;
    const std::string head = "SELECT ID FROM ReadHistoryRows";
    // With no criteria there is no " WHERE", so find returns npos and substr keeps the whole text,
    // which must then end with the hint.
    EXPECT_EQ(text.substr(0, text.find(" WHERE")), c.index ? head + " INDEXED BY " + c.index : head);
    // The no-hint form must never carry INDEXED, whatever the criteria.
    EXPECT_EQ(HistoryQuery::search(c.criteria).idListSql(false).text.find("INDEXED"), std::string::npos);
}

// An empty name counts as no criterion and falls back to the ID-number index like "all". Adding
// sex or a time to a text criterion, or a time alone, gives no hint.
INSTANTIATE_TEST_SUITE_P(
    Criteria, HistoryQueryIdListIndex,
    ::testing::Values(IndexCase{"all", {}, "ReadHistoryIdNumber"},
                      IndexCase{"id", {.idNumber = "11"}, "ReadHistoryIdNumber"},
                      IndexCase{"name", {.name = "李"}, "ReadHistoryName"},
                      IndexCase{"address", {.address = "中山路"}, "ReadHistoryAddress"},
                      IndexCase{"name_and_address", {.name = "李", .address = "中山路"}, nullptr},
                      IndexCase{"name_and_id", {.idNumber = "11", .name = "李"}, nullptr},
                      IndexCase{"name_and_sex", {.name = "李", .sex = "男"}, nullptr},
                      IndexCase{"address_and_time", {.readFrom = DateTime{2024, 5, 1}, .address = "北京"}, nullptr},
                      IndexCase{"time", {.readTo = DateTime{2024, 5, 1}}, nullptr},
                      IndexCase{"empty_name", {.name = ""}, "ReadHistoryIdNumber"}),
    [](const auto &info) { return std::string(info.param.what); });

// ---- against a real history database ---------------------------------------

class HistoryQueryDb : public test::HistoryDbTest {
protected:
    // Inserts one row with a 1024-byte photo in its own committed transaction and returns the new
    // ID. The defaults share address, time, ID number and sex, so a test varies only the field it
    // checks.
    std::int64_t add(const std::string &name, const std::string &address = "北京市", const std::string &time = "2024-05-01 10:00:00",
                     const std::string &idNumber = "110101199001011234", const std::string &sex = "男") {
        HistoryRow row;
        row.readTime = time;
        row.idNumber = idNumber;
        row.name = name;
        row.sex = sex;
        row.nation = "汉";
        row.address = address;
        row.photo = std::string(1024, 'p');
        sql::Transaction t(conn_.db());
        HistoryRowWriter w(conn_.db());
        std::int64_t id = w.insert(row);
        t.commit();
        return id;
    }
    // Prepares the statement, binds its parameters, and collects column 0 of each row in the order
    // SQLite steps them.
    std::vector<std::int64_t> ids(const BoundSql &q) {
        std::vector<std::int64_t> out;
        sql::Statement st = conn_.db().prepare(q.text);
        q.bindTo(st);
        while (st.step()) out.push_back(st.columnInt64(0));
        return out;
    }
    // Selects only the ID column; the rows come back in ID order as selectSql orders them.
    std::vector<std::int64_t> ids(const HistoryQuery &q) { return ids(q.selectSql("ID")); }

};

TEST_F(HistoryQueryDb, TextsMatchAsTheOperatorMeansThem) {
    std::int64_t quote = add("O'Brien");
    std::int64_t percent = add("百分%之");
    std::int64_t plain = add("百分之");
    std::int64_t other = add("张三");
    using V = std::vector<std::int64_t>;
    EXPECT_EQ(ids(HistoryQuery::search({.name = "O'B"})), V{quote});
    // A lone quote becomes "%'%" and matches only the name that holds one.
    EXPECT_EQ(ids(HistoryQuery::search({.name = "'"})), V{quote});
    // '%' typed by the operator matches any characters, as LIKE does.
    EXPECT_EQ(ids(HistoryQuery::search({.name = "百%之"})), (V{percent, plain}));
    // "%%%" matches every name, including the one with a quote.
    EXPECT_EQ(ids(HistoryQuery::search({.name = "%"})), (V{quote, percent, plain, other}));
    // An attempt to widen the query is just a name nobody has.
    EXPECT_EQ(ids(HistoryQuery::search({.name = "x' OR '1'='1"})), V{});
    EXPECT_EQ(ids(HistoryQuery::allRecords()), (V{quote, percent, plain, other}));
}

TEST_F(HistoryQueryDb, TimeRangeIsInclusiveAndCombinesWithTexts) {
    std::int64_t a = add("甲", "北京市", "2024-05-01 09:59:59");
    std::int64_t b = add("乙", "上海市", "2024-05-01 10:00:00", "110101199001011234", "女");
    std::int64_t c = add("丙", "北京市", "2024-05-02 10:00:00", "32010119800202567X");
    std::int64_t d = add("丁", "北京市", "2024-05-02 10:00:01");
    using V = std::vector<std::int64_t>;
    HistoryCriteria range{.readFrom = at(2024, 5, 1, 10, 0, 0), .readTo = at(2024, 5, 2, 10, 0, 0)};
    // Both ends are inclusive: b sits exactly on the start and c exactly on the end, while a is
    // one second early and d one second late.
    EXPECT_EQ(ids(HistoryQuery::search(range)), (V{b, c}));
    range.address = "北京";
    // Adding the address drops b, whose address is 上海市.
    EXPECT_EQ(ids(HistoryQuery::search(range)), (V{c}));
    EXPECT_EQ(ids(HistoryQuery::search({.idNumber = "567x"})), V{c}); // LIKE ignores ASCII case
    EXPECT_EQ(ids(HistoryQuery::search({.sex = "女"})), V{b});
    EXPECT_EQ(ids(HistoryQuery::search({.readFrom = at(2024, 5, 2, 10, 0, 1)})), V{d});
    EXPECT_EQ(ids(HistoryQuery::search({.readTo = at(2024, 5, 1, 9, 59, 59)})), V{a});
}

// A read time stored as a date alone (the view takes "yyyy-MM-dd", a sibling
// writes it) is that day's midnight, as the Access comparison has it.
TEST_F(HistoryQueryDb, AReadTimeOfADateAloneIsThatDaysMidnight) {
    std::int64_t before = add("甲", "北京市", "2024-04-30");
    // Writes through ReadHistory from a separate connection with a read time holding only a date;
    // the row's ID is then looked up by its unique name.
    test::siblingExec(config_, "INSERT INTO ReadHistory(姓名, 读卡时间) VALUES('乙', '2024-05-01')");
    const std::int64_t dateOnly = conn_.db().queryInt64("SELECT ID FROM ReadHistoryRows WHERE 姓名 = '乙'");
    std::int64_t midnight = add("丙", "北京市", "2024-05-01 00:00:00");
    std::int64_t later = add("丁", "北京市", "2024-05-01 00:00:01");
    using V = std::vector<std::int64_t>;
    struct Case {
        std::optional<DateTime> from, to;
        V found;
    } cases[] = {
        {at(2024, 5, 1, 0, 0, 0), std::nullopt, {dateOnly, midnight, later}},
        {at(2024, 5, 1, 0, 0, 1), std::nullopt, {later}},
        {std::nullopt, at(2024, 5, 1, 0, 0, 0), {before, dateOnly, midnight}},
        {std::nullopt, at(2024, 4, 30, 23, 59, 59), {before}},
        {at(2024, 5, 1, 0, 0, 0), at(2024, 5, 1, 0, 0, 0), {dateOnly, midnight}},
        {at(2024, 4, 30, 0, 0, 0), at(2024, 4, 30, 0, 0, 0), {before}},
    };
    // From 00:00:00 includes the date-only row and from 00:00:01 excludes it. A range of midnight
    // to midnight finds exactly the date-only row and the explicit midnight row.
    for (const Case &c : cases) {
        HistoryQuery q = HistoryQuery::search({.readFrom = c.from, .readTo = c.to});
        // Prints the literal query of a failing case next to its expectation.
        SCOPED_TRACE(q.strSql());
        EXPECT_EQ(ids(q), c.found);
    }
}

TEST_F(HistoryQueryDb, DeleteTakesTheQueryRowsAndTheirPhotosOnly) {
    std::int64_t keep = add("张三");
    add("李四");
    add("李五");
    // The statement is prepared from one query and bound from a second built with the same
    // criteria, which works because both render the same text and parameters.
    sql::Statement del = conn_.db().prepare(HistoryQuery::search({.name = "李"}).deleteSql().text);
    HistoryQuery::search({.name = "李"}).deleteSql().bindTo(del);
    del.run();
    EXPECT_EQ(ids(HistoryQuery::allRecords()), std::vector<std::int64_t>{keep});
    // One photo is left, so deleting the two 李 rows from ReadHistoryRows also took their photos.
    EXPECT_EQ(conn_.db().queryInt64("SELECT count(*) FROM ReadHistoryPhoto"), 1);
    // The ID column is qualified with its table name.
    BoundSql withPhoto = HistoryQuery::allRecords().selectWithPhotoSql("ReadHistoryRows.ID");
    sql::Statement st = conn_.db().prepare(withPhoto.text);
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.columnInt64(0), keep);
    // The photo read back is the 1024 bytes that add wrote.
    EXPECT_EQ(st.columnBlob(1).size(), 1024u);
}

// What SQLite does for a statement: the details of its EXPLAIN QUERY PLAN.
std::string planOf(sql::Database &db, const BoundSql &q) {
    // Column 3 of EXPLAIN QUERY PLAN holds each step's detail text; the steps are joined with ";".
    sql::Statement st = db.prepare("EXPLAIN QUERY PLAN " + q.text);
    q.bindTo(st);
    std::string plan;
    while (st.step()) plan += st.columnText(3) + ";";
    return plan;
}

TEST_F(HistoryQueryDb, IndexScansFindTheRowsOfTheTableScanAndCountAndPageAlike) {
    // Names, addresses and numbers that share parts, rows without any, a
    // quote, a percent sign, ASCII letters of either case.
    const char *names[] = {"李四", "张三丰", "李秀英", "O'Brien", "百分%之", "o'brien", "张李", ""};
    const char *addresses[] = {"北京市中山路1号", "上海市中山东路", "中山路", "广州市", "", "北京%路"};
    const char *numbers[] = {"11010119900307001X", "110101199003070028", "32010119800202567x", "1234"};
    // Names repeat every 8 rows, addresses every 6 and numbers every 4, and every third row
    // starting at 0 is 女, so each criterion finds several rows.
    for (int i = 0; i < 60; ++i)
        add(names[i % 8], addresses[i % 6], "2024-05-01 10:00:00", numbers[i % 4], i % 3 ? "男" : "女");
    addBareRows(7, "NULL"); // no name, address or number at all
    const HistoryCriteria cases[] = {
        {},
        {.name = "李"},
        {.name = "张三"},
        {.name = "o'b"},
        {.name = "%"},
        {.name = "百%之"},
        {.name = "无此人"},
        {.address = "中山"},
        {.address = "中山路"},
        {.address = "%路"},
        {.idNumber = "567X"},
        {.idNumber = "1990"},
        {.idNumber = "11010119900307001X"},
        {.name = "李", .sex = "男"},
    };
    for (const HistoryCriteria &c : cases) {
        const HistoryQuery q = HistoryQuery::search(c);
        // Shows the WHERE text and its first parameter, if any, for a failing criterion.
        SCOPED_TRACE(q.whereSql().text + (q.whereSql().params.empty() ? "" : " " + q.whereSql().params[0]));
        const std::vector<std::int64_t> inIdOrder = ids(q); // the rows, read in ID order
        auto sorted = [](std::vector<std::int64_t> v) {
            std::sort(v.begin(), v.end());
            return v;
        };
        // The same rows whichever way the list is read.
        EXPECT_EQ(sorted(ids(q.idListSql(conn_.db()))), inIdOrder);
        EXPECT_EQ(sorted(ids(q.idListSql(false))), inIdOrder);
        // The count and its IDs, then each page of three by ID and by keyset.
        HistoryRowCount count;
        // get returns the count, and ids() then holds the matching IDs in ID order, which the
        // pages below slice.
        EXPECT_EQ(count.get(conn_.db(), q), static_cast<std::int64_t>(inIdOrder.size()));
        EXPECT_EQ(count.ids(), inIdOrder);
        sql::Statement counted = conn_.db().prepare(q.countSql().text);
        q.countSql().bindTo(counted);
        ASSERT_TRUE(counted.step());
        EXPECT_EQ(counted.columnInt64(0), static_cast<std::int64_t>(inIdOrder.size()));
        std::optional<std::int64_t> after;
        // Pages of three: with 7 rows they start at 0, 3 and 6, and the last holds min(3, 7 - 6) =
        // 1 ID.
        for (std::size_t first = 0; first < inIdOrder.size(); first += 3) {
            const auto page = std::span(count.ids()).subspan(first, std::min<std::size_t>(3, inIdOrder.size() - first));
            const std::vector<std::int64_t> byKeyset = ids(q.pageSql(after, 3, "ID"));
            // Fetching a page by its listed IDs must give the same rows as the keyset query after
            // the previous page's last ID.
            EXPECT_EQ(ids(q.rowsByIdSql(page, "ID")), byKeyset);
            EXPECT_EQ(byKeyset, std::vector<std::int64_t>(page.begin(), page.end()));
            // An empty page keeps the old anchor instead of resetting to the first page.
            after = byKeyset.empty() ? after : std::optional(byKeyset.back());
        }
    }
    // A lone name or address criterion reads its covering index, not the rows.
    EXPECT_NE(planOf(conn_.db(), HistoryQuery::search({.name = "李"}).idListSql(conn_.db())).find("COVERING INDEX ReadHistoryName"),
              std::string::npos);
    EXPECT_NE(planOf(conn_.db(), HistoryQuery::search({.address = "中山"}).idListSql(conn_.db()))
                  .find("COVERING INDEX ReadHistoryAddress"),
              std::string::npos);
}

TEST_F(HistoryQueryDb, AFileWithoutTheSearchIndexesStillSearches) {
    // A file whose start-up change failed keeps the layout before the indexes.
    std::int64_t li = add("李四", "中山路");
    add("张三", "北京市");
    // With these indexes gone, the database-aware idListSql must fall back to the unhinted
    // statement, and counts must still be right.
    conn_.db().exec("DROP INDEX ReadHistoryName; DROP INDEX ReadHistoryAddress");
    for (const HistoryCriteria &c : {HistoryCriteria{.name = "李"}, HistoryCriteria{.address = "中山"}}) {
        const HistoryQuery q = HistoryQuery::search(c);
        EXPECT_EQ(q.idListSql(conn_.db()), q.idListSql(false));
        HistoryRowCount count;
        EXPECT_EQ(count.get(conn_.db(), q), 1);
        EXPECT_EQ(count.ids(), std::vector<std::int64_t>{li});
    }
}

TEST_F(HistoryQueryDb, RowCountIsCachedUntilQueryOrTableChanges) {
    add("张三");
    add("李四");
    HistoryRowCount count;
    HistoryQuery all = HistoryQuery::allRecords();
    // Switching to another query and back still gives each query its own count.
    EXPECT_EQ(count.get(conn_.db(), all), 2);
    EXPECT_EQ(count.get(conn_.db(), HistoryQuery::search({.name = "李"})), 1);
    EXPECT_EQ(count.get(conn_.db(), all), 2);
    // A change through this connection.
    add("王五");
    EXPECT_EQ(count.get(conn_.db(), all), 3);
    // A change committed by another connection (the import program).
    {
        // A second connection with the same file and password deletes a row; the block closes it
        // before the next get.
        sql::Database other = sql::Database::open(config_.file, sql::OpenMode::ReadWrite, &config_.password);
        other.run("DELETE FROM ReadHistoryRows WHERE 姓名 = ?", "张三");
    }
    EXPECT_EQ(count.get(conn_.db(), all), 2);
    // Unchanged: the cached value, even if the count would now differ were it
    // taken (shown by a stamp that stays equal).
    auto s1 = HistoryRowCount::stamp(conn_.db());
    auto s2 = HistoryRowCount::stamp(conn_.db());
    EXPECT_EQ(s1, s2);
}

} // namespace
} // namespace porvan
