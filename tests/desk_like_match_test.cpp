// The history's LIKE: SQLite's meaning at a cost of text length times
// pattern length, stopped inside one match once a search's time is up.
#include "LikeMatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "HistoryPage.h"
#include "SqlDb.h"
#include "desk/HistoryDbTest.h"
#include "desk/HistorySibling.h"
#include "uDatebase.h"

namespace porvan {
namespace {

// SQLite's own LIKE, on a connection that keeps it.
class SqliteLike {
public:
    SqliteLike()
        : db_(sql::Database::open(":memory:", sql::OpenMode::ReadWriteCreate, nullptr)),
          st_(db_.prepare("SELECT ? LIKE ?")) {}
    bool operator()(const std::string &text, const std::string &pattern) {
        st_.reset();
        st_.bind(1, text).bind(2, pattern);
        EXPECT_TRUE(st_.step());
        return st_.columnInt64(0) != 0;
    }

private:
    sql::Database db_;
    sql::Statement st_;
};

TEST(LikeMatch, MeansWhatSqlitesLikeMeans) {
    SqliteLike sqlite;
    struct Case {
        std::string text, pattern;
        bool matches;
    } cases[] = {
        {"北京市东城区", "%东城%", true},
        {"北京市东城区", "%西城%", false},
        {"abc", "ABC", true},           // ASCII letters without case
        {"zhang", "ZHANG", true},       // z and Z, the ends of the range, too
        {"ZHANG", "zhang", true},
        {"Zz", "zZ", true},
        {"XYZ", "%z%", true},
        {"xyz", "%Z%", true},
        {"a{", "A[", false},            // the characters beside them have no case
        {"a@", "A`", false},
        {"ÄÖ", "äö", false},            // other letters with it
        {"张三丰", "张_丰", true},      // '_' is one character, not one byte
        {"张三丰", "张__丰", false},
        {"x", "", false},
        {"", "%", true},
        {"", "_", false},
        {"aXbXc", "%X%X%", true},
        {"aXb", "%X%X%", false},
        {"100%", "%0\\%", false},       // no escape character
        {"O'Brien", "%'%", true},
        {"ab\xff" "cd", "ab_cd", true}, // a stray byte is one character
        {"\xe4\xb8", "_", true},        // so is a cut sequence
        {"北京中\x80", "%中%", false},  // a continuation byte after it makes it another character
        {"北京中\x80", "%京%", true},
        {"\xe4中", "%中%", true},        // a lead byte alone before it is one of its own
        {"x中\x80", "%x中%", false},
        {"1234", "%23%", true},
        {"中", "%\xe4\xb8\xad\xad%", false},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "%a%a%a%a%a%b", true},
        {"z x\xa9", "%©%", true},         // a stray continuation byte is the character it spells
        {"\xe0\x82\xa9", "%©%", true},      // so is an overlong form
        {"一", "%\xc2\x80", true},           // '%' then U+0080 looks for the byte 0x80
        {"一", "\xc2\x80", false},
        {"\xf7\xbf\xbf\xbf\xbf\xbf", "x", false}, // a character that reads as 0xFFFFFFFF is no '%'
        {"ab", "a\xf7\xbf\xbf\xbf\xbf\xbf", false},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "%a%a%a%a%a%b", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text + " LIKE " + c.pattern);
        EXPECT_EQ(likeMatches(c.text, c.pattern), c.matches);
        EXPECT_EQ(sqlite(c.text, c.pattern), c.matches);
    }
    // Every pattern of up to four of these against every text of up to three.
    const std::vector<std::string> patternChars{"a", "A", "中", "%", "_"}, textChars{"a", "A", "中", "\x80", "\xe4"};
    auto all = [](const std::vector<std::string> &chars, int longest) {
        std::vector<std::string> out{""};
        for (std::size_t from = 0, length = 0; length < static_cast<std::size_t>(longest); ++length) {
            const std::size_t to = out.size();
            for (std::size_t i = from; i < to; ++i)
                for (const std::string &c : chars) out.push_back(out[i] + c);
            from = to;
        }
        return out;
    };
    int differ = 0;
    for (const std::string &pattern : all(patternChars, 4))
        for (const std::string &text : all(textChars, 3))
            if (likeMatches(text, pattern) != sqlite(text, pattern) && ++differ <= 5)
                ADD_FAILURE() << "'" << text << "' LIKE '" << pattern << "'";
    EXPECT_EQ(differ, 0);
}

// Random texts and patterns of pieces that SQLite reads in its own ways:
// stray continuation bytes, lead bytes alone, overlong forms, surrogates,
// forms beyond U+10FFFF, U+0080 (which a '%' before it looks for as a byte),
// letters of both cases, '%' and '_'. Every one is matched as SQLite's own
// like() matches it, through the function and through SQL.
TEST(LikeMatch, EqualsSqlitesOwnLikeOnAnyBytes) {
    SqliteLike sqlite;
    sql::Database bounded = sql::Database::open(":memory:", sql::OpenMode::ReadWriteCreate, nullptr);
    useBoundedLike(bounded);
    sql::Statement ours = bounded.prepare("SELECT ? LIKE ?");
    const std::vector<std::string> pieces{
        "a", "A", "z", "X", "x", " ", "1", "中", "一", "©", "\xc2\x80", "\x80", "\xa9", "\xb8", "\xad", "\xbf",
        "\xe4", "\xc2", "\xe4\xb8", "\xe0\x82\xa9", "\xc1\xa9", "\xc0\x80", "\xed\xa0\x80", "\xef\xbf\xbe",
        "\xf7\xbf\xbf\xbf\xbf\xbf", "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80", "\xfe", "\xff", "\xe4\xb8\xad\x80"};
    std::mt19937 random(20261217);
    auto make = [&](std::size_t most, int wildcardsInTen) {
        std::string s;
        const std::size_t length = random() % (most + 1);
        for (std::size_t i = 0; i < length; ++i) {
            const int roll = static_cast<int>(random() % 10);
            if (roll < wildcardsInTen) s += random() % 3 ? "%" : "_";
            else s += pieces[random() % pieces.size()];
        }
        return s;
    };
    int differ = 0, matched = 0;
    constexpr int kCases = 300000;
    for (int i = 0; i < kCases; ++i) {
        const std::string text = make(8, 0), pattern = make(6, 3);
        const bool expected = sqlite(text, pattern);
        matched += expected ? 1 : 0;
        ours.reset();
        ours.bind(1, text).bind(2, pattern);
        ASSERT_TRUE(ours.step());
        const bool viaSql = ours.columnInt64(0) != 0;
        if ((likeMatches(text, pattern) != expected || viaSql != expected) && ++differ <= 10) {
            auto hex = [](const std::string &s) {
                std::string out;
                for (unsigned char c : s) out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
                return out;
            };
            ADD_FAILURE() << "text " << hex(text) << " LIKE pattern " << hex(pattern) << ": SQLite says " << expected;
        }
    }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(matched, kCases / 50); // the cases are not all misses
}

TEST(LikeMatch, CostsAtMostTheTextTimesThePattern) {
    // The patterns SQLite's own matcher takes minutes on: it is asked to stop
    // once per 65536 steps, so the asks count the steps.
    struct Case {
        std::size_t textLength;
        std::string pattern;
    } cases[] = {
        {1000000, "%X%Y%"},
        {1000000, "%" + std::string(30, 'X') + "Y%"},
        {35, "%X%X%X%X%X%X%X%X%X%X%X%X%X%X%XY"}, // 28 s for SQLite's own
        {200000, "%X%X%X%X%X%X%X%X%X%X%X%X%X%X%X%Y"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        const std::string text(c.textLength, 'X');
        std::size_t asks = 0;
        std::optional<bool> match = likeMatches(text, c.pattern, [&] {
            ++asks;
            return false;
        });
        ASSERT_TRUE(match);
        EXPECT_FALSE(*match);
        EXPECT_LE(asks, (c.textLength + 1) * (c.pattern.size() + 1) / 65536 + 1);
    }
    // A text without letters is searched as bytes, and asked to stop too.
    std::string text;
    for (int i = 0; i < 300000; ++i) text += "中";
    std::size_t asks = 0;
    const auto stopAtOnce = [&] { return ++asks > 0; };
    EXPECT_EQ(likeMatches(text, "%中中中国%", stopAtOnce), std::nullopt);
    EXPECT_EQ(asks, 1u);
    EXPECT_EQ(likeMatches(text + "国", "%中中中国%"), true);
}

// A history whose one row another program wrote with a 1,000,000-character
// address, straight into the rows' table (the view refuses it; a program
// with the password may still write the table).
class LikeOnTheHistory : public test::HistoryDbTest {
protected:
    void SetUp() override {
        test::HistoryDbTest::SetUp();
        test::siblingExec(config_, "INSERT INTO ReadHistoryRows(读卡时间, 身份证号码, 姓名, 家庭住址) VALUES("
                                   "'2024-06-01 08:00:00', '110101199001019999', '长', " +
                                       test::repeatedSql('X', 1000000) + ")");
        conn_.db().exec("SELECT 1"); // the sibling's row is there to this connection
    }
};

TEST_F(LikeOnTheHistory, ASearchStopsInsideOneMatchWhenItsTimeIsUp) {
    // One row: far fewer steps of the statement than the progress handler
    // waits for, all the time in the one match.
    const HistoryQuery slow = HistoryQuery::search({.address = std::string(40, 'X') + "Y"});
    const BoundSql count = slow.countSql();
    sql::Statement st = conn_.db().prepare(count.text);
    count.bindTo(st);
    {
        sql::TimeLimit limit(conn_.db(), std::chrono::milliseconds(0));
        try {
            st.step();
            ADD_FAILURE() << "the search was not stopped";
        } catch (const sql::Error &e) {
            EXPECT_TRUE(e.interrupted()) << e.what();
        }
    }
    // Without a limit it runs to its end.
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.columnInt64(0), 0);
}

TEST_F(LikeOnTheHistory, TheSearchPageFindsWhatTheCriterionMeans) {
    struct View : HistoryPageView {
        HistorySearchControls controls;
        std::vector<std::string> notices;
        std::vector<std::int64_t> ids;
        void showRows(const std::vector<HistoryListRow> &rows) override {
            ids.clear();
            for (const auto &r : rows) ids.push_back(r.id);
        }
        void setRecordCountText(const std::string &) override {}
        void setPageLabel(const std::string &) override {}
        void setPageEditText(const std::string &) override {}
        int currentRow() const override { return 0; }
        int rowsPerPageFit() const override { return 10; }
        void presetPickers(const DateTime &, const DateTime &, const DateTime &) override {}
        HistorySearchControls searchControls() const override { return controls; }
        void notice(const std::string &text) override { notices.push_back(text); }
        bool confirm(const std::string &) override { return false; }
        void errorBox(const std::string &text) override { notices.push_back(text); }
        void plainMessage(const std::string &) override {}
        std::optional<ExcelExportChoice> chooseExcelExport() override { return std::nullopt; }
        std::unique_ptr<LongWork> beginWork(const std::string &) override { return nullptr; }
        std::unique_ptr<PrintLayout> layoutPrint(TableSnapshot, LongWork &) override { return nullptr; }
        void previewPrint(PrintLayout &) override {}
        bool waitForJob(HistoryJob &job, const std::string &) override {
            job.wait();
            return true;
        }
    } view;
    THistoryPage page(worker(), view);
    page.prepareOpen();
    page.showAllRecords();
    ASSERT_EQ(view.ids.size(), 1u);
    const std::int64_t id = view.ids[0];
    view.controls.addressChecked = true;
    struct Case {
        std::string address;
        std::vector<std::int64_t> ids;
    } cases[] = {
        {"X%Y", {}}, // minutes for SQLite's own LIKE
        {"X%X", {id}},
        {"x_x", {id}},
        {std::string(30, 'X') + "Y", {}},
        {std::string(30, 'X'), {id}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        view.controls.addressText = c.address;
        view.notices.clear();
        view.ids = {-1};
        page.search();
        EXPECT_EQ(view.notices, std::vector<std::string>{});
        EXPECT_EQ(view.ids, c.ids);
    }
}

} // namespace
} // namespace porvan
