// The history print: a snapshot painted as a table on a PDF printer and read
// back with poppler (title, column titles, rows, footer date and page/pages);
// the layout's and the painting's progress and cancel.
#include <gtest/gtest.h>

#include <QPrinter>

#include <algorithm>

#include "TablePrint.h"
#include "WorkFolder.h"
#include "desk/PrintReadBack.h"
#include "uPublic.h"

namespace fs = std::filesystem;
using namespace porvan;
using znt::test::pdfPages;
using znt::test::pdfText;

namespace {

const auto *const registered = ::testing::AddGlobalTestEnvironment(new znt::test::GuiEnvironment);

class TablePrintTest : public ::testing::Test {
protected:
    void SetUp() override {
        setClock([] { return DateTime{2024, 3, 5, 14, 30, 0}; });
    }
    void TearDown() override { setClock({}); }

    // Prints to a fresh A4 PDF; the page count printTable gave.
    int print(const TableSnapshot &snapshot, const fs::path &pdf) {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setPageSize(QPageSize(QPageSize::A4));
        printer.setOutputFileName(QString::fromStdString(pdf.string()));
        return printTable(printer, snapshot);
    }

    znt::test::WorkFolder work;
    fs::path pdf = work.path() / "history.pdf";
};

TableSnapshot history(int rows, const std::string &address = "北京市朝阳区建国路88号") {
    TableSnapshot s;
    s.titles = {"身份证号码", "姓名", "性别", "家庭住址"};
    for (int i = 0; i < rows; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "ID%05d", i);
        s.rows.push_back({id, "张三" + std::to_string(i), i % 2 ? "男" : "女", address});
    }
    return s;
}

// The row ids on a page's text, in order.
std::vector<std::string> idsOn(const std::string &text) {
    std::vector<std::string> ids;
    for (std::size_t at = text.find("ID"); at != std::string::npos; at = text.find("ID", at + 1)) {
        std::string id = text.substr(at, 7);
        if (id.size() == 7 && std::all_of(id.begin() + 2, id.end(), [](char c) { return c >= '0' && c <= '9'; }))
            ids.push_back(id);
    }
    return ids;
}

TEST_F(TablePrintTest, EveryPageHasTitleColumnTitlesAndFooterAndRowsGoOnInOrder) {
    const int rows = 150;
    const TableSnapshot snapshot = history(rows);
    int pages = print(snapshot, pdf);
    ASSERT_GE(pages, 2);
    ASSERT_EQ(pdfPages(pdf), pages);
    std::vector<std::string> all;
    for (int p = 1; p <= pages; ++p) {
        SCOPED_TRACE("page " + std::to_string(p));
        std::string text = pdfText(pdf, p);
        EXPECT_NE(text.find("第二代身份证读卡数据"), std::string::npos);
        for (const char *title : {"身份证号码", "姓名", "性别", "家庭住址"})
            EXPECT_NE(text.find(title), std::string::npos) << title;
        EXPECT_NE(text.find("2024-03-05"), std::string::npos);
        EXPECT_NE(text.find(std::to_string(p) + "/" + std::to_string(pages)), std::string::npos);
        std::vector<std::string> ids = idsOn(text);
        EXPECT_FALSE(ids.empty());
        all.insert(all.end(), ids.begin(), ids.end());
    }
    EXPECT_EQ(all, idsOn(pdfText(pdf)));
    std::vector<std::string> expected;
    for (const auto &row : snapshot.rows) expected.push_back(row[0]);
    EXPECT_EQ(all, expected);
    EXPECT_NE(pdfText(pdf, 1).find("张三0"), std::string::npos);
}

TEST_F(TablePrintTest, PageBreaksFallAfterTheLastRowThatFits) {
    ASSERT_GE(print(history(200), pdf), 2);
    const auto perPage = idsOn(pdfText(pdf, 1)).size();
    ASSERT_GT(perPage, 10u);
    struct Case {
        std::size_t rows;
        int pages;
    } cases[] = {{0, 1}, {1, 1}, {perPage, 1}, {perPage + 1, 2}, {2 * perPage, 2}, {2 * perPage + 1, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows");
        fs::path out = work.path() / ("rows" + std::to_string(c.rows) + ".pdf");
        EXPECT_EQ(print(history(static_cast<int>(c.rows)), out), c.pages);
        EXPECT_EQ(pdfPages(out), c.pages);
        std::string last = pdfText(out, c.pages);
        EXPECT_NE(last.find(std::to_string(c.pages) + "/" + std::to_string(c.pages)), std::string::npos);
        EXPECT_NE(last.find("身份证号码"), std::string::npos); // titles even on an empty table
        EXPECT_EQ(idsOn(pdfText(out)).size(), c.rows);
    }
}

TEST_F(TablePrintTest, LongTextsWrapAndStretchTheirRowWithNothingLost) {
    std::string longAddress;
    for (int i = 0; i < 12; ++i) longAddress += "新疆维吾尔自治区乌鲁木齐市天山区";
    int shortPages = print(history(60), pdf);
    fs::path wrapped = work.path() / "wrapped.pdf";
    int longPages = print(history(60, longAddress), wrapped);
    EXPECT_GT(longPages, shortPages);
    // Every character of the wrapped text is printed (lines joined back).
    std::string text = pdfText(wrapped, 1);
    std::string joined;
    for (char c : text)
        if (c != '\n' && c != ' ') joined += c;
    EXPECT_NE(joined.find(longAddress), std::string::npos);
    EXPECT_EQ(idsOn(pdfText(wrapped)).size(), 60u);
}

// Counts the steps it is told and cancels at the one asked for (0: never).
struct CountingWork : LongWork {
    explicit CountingWork(std::size_t cancelAt = 0) : cancelAt(cancelAt) {}
    bool step(std::size_t done, std::size_t total) override {
        EXPECT_LE(done, total);
        if (!steps.empty()) { EXPECT_GE(done, steps.back().first); }
        steps.emplace_back(done, total);
        return steps.size() != cancelAt;
    }
    std::size_t cancelAt;
    std::vector<std::pair<std::size_t, std::size_t>> steps;
};

TEST_F(TablePrintTest, LayoutAndPaintingTellTheirProgressAndStopWhenCancelled) {
    const TableSnapshot snapshot = history(2000);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setOutputFileName(QString::fromStdString(pdf.string()));

    CountingWork laying;
    std::optional<TableLayout> layout = layoutTable(printer, snapshot, &laying);
    ASSERT_TRUE(layout);
    ASSERT_GT(layout->pageCount(), 10);
    EXPECT_TRUE(layout->fits(printer));
    ASSERT_FALSE(laying.steps.empty());
    EXPECT_EQ(laying.steps.back(), std::make_pair(std::size_t{4000}, std::size_t{4000}));

    CountingWork cancelled(3);
    EXPECT_FALSE(layoutTable(printer, snapshot, &cancelled));
    EXPECT_EQ(cancelled.steps.size(), 3u);

    CountingWork painting;
    EXPECT_EQ(paintTable(printer, snapshot, *layout, kHistoryPrintTitle, &painting), layout->pageCount());
    EXPECT_EQ(painting.steps.size(), static_cast<std::size_t>(layout->pageCount()));
    EXPECT_EQ(pdfPages(pdf), layout->pageCount());

    const fs::path part = work.path() / "part.pdf";
    printer.setOutputFileName(QString::fromStdString(part.string()));
    CountingWork stopped(2);
    EXPECT_EQ(paintTable(printer, snapshot, *layout, kHistoryPrintTitle, &stopped), 0);
    EXPECT_EQ(stopped.steps.size(), 2u);

    // Another paper: the layout no longer fits it.
    printer.setPageSize(QPageSize(QPageSize::A5));
    EXPECT_FALSE(layout->fits(printer));
}

TEST_F(TablePrintTest, ACellShowsWhatFitsWhateverTheLengthOfItsText) {
    // Texts another program stored: a cell holds one page at most, so a
    // megabyte lays out as a tenth of it does, its row cut to the page.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setOutputFileName(QString::fromStdString(pdf.string()));
    const std::optional<TableLayout> huge = layoutTable(printer, history(2, std::string(1000000, 'X')));
    const std::optional<TableLayout> tenth = layoutTable(printer, history(2, std::string(100000, 'X')));
    ASSERT_TRUE(huge && tenth);
    EXPECT_EQ(huge->widths, tenth->widths);
    EXPECT_EQ(huge->heights, tenth->heights);
    EXPECT_EQ(huge->pageCount(), 2);
    EXPECT_EQ(huge->pages, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 2}}));
    // What fits is shown: the page is full of the text.
    ASSERT_EQ(paintTable(printer, history(2, std::string(1000000, 'X')), *huge), 2);
    std::string shown = pdfText(pdf, 1);
    EXPECT_GT(std::count(shown.begin(), shown.end(), 'X'), 2000);

    // Long rows tell their progress row by row, so a cancel is answered
    // long before the last of them.
    CountingWork laying(1);
    EXPECT_FALSE(layoutTable(printer, history(40, std::string(200000, 'X')), &laying));
    ASSERT_EQ(laying.steps.size(), 1u);
    EXPECT_LT(laying.steps[0].first, 40u);
}

TEST_F(TablePrintTest, ADeviceThatCannotBePaintedOnGivesNoPages) {
    EXPECT_EQ(print(history(3), work.path() / "missing" / "out.pdf"), 0);
}

} // namespace
