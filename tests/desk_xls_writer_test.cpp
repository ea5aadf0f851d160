// The Excel export's workbook, read back by two independent readers:
// freexl (C, in this process) and xlrd (Python, in a child process).
#include <gtest/gtest.h>

#include <freexl.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "WorkFolder.h"
#include "XlsWriter.h"
#include "uPublic.h"

namespace fs = std::filesystem;
using namespace porvan;

namespace {

using Table = std::vector<std::vector<std::string>>;

// Cells as "T:text", "D:yyyy-mm-dd", "DT:yyyy-mm-dd hh:mm:ss" or "" (empty).
struct ReadBack {
    // Empty when the reader managed everything. If it is not empty, the other fields may be partly
    // filled or empty.
    std::string error;
    std::vector<std::string> sheets;
    Table cells;
};

// Opens the workbook with freexl and lists every sheet name. It then turns each cell of the first
// sheet into the notation above. A BIFF version other than 8 is recorded as an error, but reading
// goes on. A cell freexl cannot give becomes "?error" and an unknown type becomes "?type<n>", so a
// problem shows as a difference in the compared table.
ReadBack readWithFreexl(const fs::path &file) {
    ReadBack out;
    const void *h = nullptr;
    if (int rc = freexl_open(file.c_str(), &h); rc != FREEXL_OK) {
        out.error = "freexl_open " + std::to_string(rc);
        return out;
    }
    unsigned version = 0, sheets = 0;
    freexl_get_info(h, FREEXL_BIFF_VERSION, &version);
    freexl_get_info(h, FREEXL_BIFF_SHEET_COUNT, &sheets);
    if (version != FREEXL_BIFF_VER_8) out.error = "BIFF version " + std::to_string(version);
    for (unsigned short i = 0; i < sheets; ++i) {
        const char *name = nullptr;
        freexl_get_worksheet_name(h, i, &name);
        out.sheets.push_back(name ? name : "");
    }
    freexl_select_active_worksheet(h, 0);
    unsigned rows = 0;
    unsigned short cols = 0;
    freexl_worksheet_dimensions(h, &rows, &cols);
    for (unsigned r = 0; r < rows; ++r) {
        auto &row = out.cells.emplace_back();
        for (unsigned short c = 0; c < cols; ++c) {
            FreeXL_CellValue v{};
            if (freexl_get_cell_value(h, r, c, &v) != FREEXL_OK) {
                row.push_back("?error");
                continue;
            }
            switch (v.type) {
            case FREEXL_CELL_NULL: row.push_back(""); break;
            case FREEXL_CELL_TEXT:
            // Inline texts and shared-string texts both map to T:, so the check does not depend on
            // how the writer stores a string.
            case FREEXL_CELL_SST_TEXT: row.push_back(std::string("T:") + v.value.text_value); break;
            case FREEXL_CELL_DATE: row.push_back(std::string("D:") + v.value.text_value); break;
            case FREEXL_CELL_DATETIME: row.push_back(std::string("DT:") + v.value.text_value); break;
            default: row.push_back("?type" + std::to_string(v.type));
            }
        }
    }
    freexl_close(h);
    return out;
}

// A child process's exit status and what it printed.
std::pair<int, std::string> run(const std::string &command) {
    // popen runs the command through the shell. The callers append 2>&1, so a Python traceback is
    // captured along with the output.
    std::string out;
    FILE *p = ::popen(command.c_str(), "r");
    if (!p) return {-1, out};
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose returns the wait status. A child ended by a signal maps to -1, the same as a failed
    // popen.
    int status = ::pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// xlrd gives dates as numbers, so the script looks up each date cell's number format. A format
// with an 'h' prints DT with seconds, and any other prints D. formatting_info=True is what fills
// xf_list and format_map, and stdout is set to UTF-8 so the Chinese texts print whatever the
// locale is.
const char *kXlrdScript = R"PY(
import sys, xlrd
sys.stdout.reconfigure(encoding="utf-8")
book = xlrd.open_workbook(sys.argv[1], formatting_info=True)
print("\t".join(book.sheet_names()))
sheet = book.sheet_by_index(0)
for r in range(sheet.nrows):
    out = []
    for c in range(sheet.ncols):
        cell = sheet.cell(r, c)
        if cell.ctype == xlrd.XL_CELL_TEXT:
            out.append("T:" + cell.value)
        elif cell.ctype == xlrd.XL_CELL_DATE:
            fmt = book.format_map[book.xf_list[cell.xf_index].format_key].format_str
            t = xlrd.xldate_as_tuple(cell.value, book.datemode)
            out.append(("DT:%04d-%02d-%02d %02d:%02d:%02d" if "h" in fmt else "D:%04d-%02d-%02d") % t[:6 if "h" in fmt else 3])
        elif cell.ctype == xlrd.XL_CELL_EMPTY:
            out.append("")
        else:
            out.append("?%d:%r" % (cell.ctype, cell.value))
    print("\t".join(out))
)PY";

ReadBack readWithXlrd(const fs::path &file) {
    ReadBack out;
    // The script is written only if it is absent, so later calls in the same folder reuse it.
    fs::path script = fs::current_path() / "read_xls.py"; // the work folder
    if (!fs::exists(script)) WriteStringToFile(script, kXlrdScript, false);
    // stderr is merged into the output, so a non-zero exit puts xlrd's traceback into error.
    auto [rc, text] = run("/usr/bin/python3 '" + script.string() + "' '" + file.string() + "' 2>&1");
    if (rc != 0) {
        out.error = "xlrd: " + text;
        return out;
    }
    std::istringstream lines(text);
    std::string line;
    // The first line holds the tab-joined sheet names as one entry; with a single sheet, that
    // entry is the sheet's name.
    std::getline(lines, line);
    out.sheets.push_back(line);
    while (std::getline(lines, line)) {
        auto &row = out.cells.emplace_back();
        std::size_t start = 0;
        // Splits on every tab and keeps empty fields, as freexl's empty cells do. For example,
        // "a\t\tb" gives a, "" and b, and a trailing tab gives a trailing empty cell.
        for (;;) {
            std::size_t tab = line.find('\t', start);
            row.push_back(line.substr(start, tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
    }
    return out;
}

// What both readers must see for a table written from `data`.
void expectBothRead(const fs::path &file, const Table &expected) {
    // A failed ASSERT only returns from this function, so the calling test goes on after it and
    // the second reader may be skipped.
    for (auto reader : {&readWithFreexl, &readWithXlrd}) {
        ReadBack got = reader(file);
        SCOPED_TRACE(reader == &readWithFreexl ? "freexl" : "xlrd");
        ASSERT_EQ(got.error, "");
        EXPECT_EQ(got.sheets, std::vector<std::string>{"CardData"});
        ASSERT_EQ(got.cells.size(), expected.size());
        for (std::size_t r = 0; r < expected.size(); ++r) ASSERT_EQ(got.cells[r], expected[r]) << "row " << r;
    }
}

// The lambda keeps a reference to rows, so the table must outlive the write. Each call copies row
// i over cells, and at() throws if the writer asks past the end.
XlsRowSource fromTable(const Table &rows) {
    return [&rows](std::size_t i, std::vector<std::string> &cells) {
        cells = rows.at(i);
        return true;
    };
}

// Sorted entry names of a folder. The tests use them to show that no work file is left beside the
// target.
std::vector<std::string> folderEntries(const fs::path &folder) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class XlsWriterTest : public ::testing::Test {
protected:
    znt::test::WorkFolder work;
    // The file name is non-ASCII, so every write goes through a UTF-8 path.
    fs::path target = work.path() / "out" / "导出.xls";
    void SetUp() override { fs::create_directory(work.path() / "out"); }
};

// One DateTime column, one Date column and four Text columns. In every read-back table the titles
// come back as row 0, all as texts.
const std::vector<XlsColumn> kColumns = {
    {"读卡时间", XlsColumnKind::DateTime}, {"身份证号码", XlsColumnKind::Text}, {"姓名", XlsColumnKind::Text},
    {"出生日期", XlsColumnKind::Date},     {"截止有效期", XlsColumnKind::Text}, {"家庭住址", XlsColumnKind::Text},
};

TEST_F(XlsWriterTest, ChineseTextsAndDatesReadBackByBothReaders) {
    Table rows = {
        {"2024-05-06 07:08:09", "11010519491231002X", "张三", "1949-12-31", "长期", "北京市朝阳区建国路88号"},
        // Date-only text in a date-time column; a date column with a time;
        // a character outside the basic plane; Latin-1 text.
        {"2024-02-29", "440301199001011234", "𠀀李", "1990-01-01 00:00:00", "2030-01-01", "Café 123"},
        // Empty cells; texts that are no date (or precede 1900-03-01) in
        // date columns stay texts.
        {"", "", "王五", "未知", "", ""},
        {"1900-02-28 00:00:00", "x", "", "1900-03-01", "", "  前后有空格  "},
    };
    ASSERT_TRUE(writeXlsWorkbook(target, kColumns, rows.size(), fromTable(rows)));
    // In row 2 the date-only text in the DateTime column gains 00:00:00, and the Date column drops
    // the time. In row 4 the 1900-02-28 date-time stays text, while 1900-03-01 becomes a date.
    expectBothRead(target, {
        {"T:读卡时间", "T:身份证号码", "T:姓名", "T:出生日期", "T:截止有效期", "T:家庭住址"},
        {"DT:2024-05-06 07:08:09", "T:11010519491231002X", "T:张三", "D:1949-12-31", "T:长期", "T:北京市朝阳区建国路88号"},
        {"DT:2024-02-29 00:00:00", "T:440301199001011234", "T:𠀀李", "D:1990-01-01", "T:2030-01-01", "T:Café 123"},
        {"", "", "T:王五", "T:未知", "", ""},
        {"T:1900-02-28 00:00:00", "T:x", "", "D:1900-03-01", "", "T:  前后有空格  "},
    });
}

// The widths a reader takes from the sheet, in characters: a read time
// shows whole ("#####" otherwise), long texts are held to a bound.
TEST_F(XlsWriterTest, ColumnsAreWideEnoughForTheirWidestCell) {
    Table rows = {{"2024-05-06 07:08:09", "11010519491231002X", "张三", "1949-12-31", "长期",
                   std::string(100, 'a')}};
    ASSERT_TRUE(writeXlsWorkbook(target, kColumns, rows.size(), fromTable(rows)));
    // colinfo widths are in 1/256 of a character, so integer division by 256 gives whole
    // characters.
    const char *script = "import sys, xlrd\n"
                         "s = xlrd.open_workbook(sys.argv[1], formatting_info=True).sheet_by_index(0)\n"
                         "print(' '.join(str(s.colinfo_map[c].width // 256) for c in range(s.ncols)))\n";
    fs::path py = work.path() / "widths.py";
    ASSERT_TRUE(WriteStringToFile(py, script, false));
    auto [rc, out] = run("/usr/bin/python3 '" + py.string() + "' '" + target.string() + "' 2>&1");
    ASSERT_EQ(rc, 0) << out;
    // 读卡时间 19 characters, the ID 18, 姓名 and 长期 the least, 出生日期 10
    // (its title is 8 wide), the address held at 60; one character to spare.
    EXPECT_EQ(out, "20 19 9 11 11 61\n");
}

TEST_F(XlsWriterTest, LargeSharedStringTableSpansContinueRecords) {
    // Long distinct texts, Chinese (two bytes a character) and ASCII (one),
    // cross many CONTINUE boundaries at every offset; repeated texts are
    // shared.
    std::vector<XlsColumn> columns = {{"姓名"}, {"性别"}, {"家庭住址"}, {"备注"}};
    Table rows;
    // The address has 20 to 56 parts, set by i % 37, and the note has 1 to 301 letters, set by i %
    // 301. Both carry i, so their ends fall at many different offsets.
    for (int i = 0; i < 3000; ++i) {
        static const char *kParts[] = {"省", "市", "区", "街道", "号"};
        std::string address;
        for (int k = 0; k < 20 + i % 37; ++k) address += kParts[k % 5];
        rows.push_back({"姓名" + std::to_string(i), i % 2 ? "男" : "女", address + std::to_string(i),
                        std::string(1 + i % 301, static_cast<char>('a' + i % 26)) + std::to_string(i)});
    }
    ASSERT_TRUE(writeXlsWorkbook(target, columns, rows.size(), fromTable(rows)));
    Table expected = {{"T:姓名", "T:性别", "T:家庭住址", "T:备注"}};
    for (const auto &r : rows) expected.push_back({"T:" + r[0], "T:" + r[1], "T:" + r[2], "T:" + r[3]});
    expectBothRead(target, expected);

    // The workbook is opened again only to read freexl's shared-string count.
    const void *h = nullptr;
    ASSERT_EQ(freexl_open(target.c_str(), &h), FREEXL_OK);
    unsigned strings = 0;
    freexl_get_info(h, FREEXL_BIFF_STRING_COUNT, &strings);
    freexl_close(h);
    // The count is 4 + 2 + 9000: the 4 titles, the two alternating values of column 2 stored once
    // each, and name, address and note for each row, all distinct because each carries i.
    EXPECT_EQ(strings, 4u + 2u + 3 * 3000u); // titles, 男/女, one per name, address and note
}

TEST_F(XlsWriterTest, AFullSheetIsWrittenAndOneRowMoreIsRefusedBeforeWriting) {
    std::vector<XlsColumn> columns = {{"身份证号码"}};
    // The source fills only cells[0], so the writer must hand it a vector already sized to the
    // column count.
    auto source = [](std::size_t i, std::vector<std::string> &cells) {
        cells[0] = std::to_string(i);
        return true;
    };
    ASSERT_TRUE(writeXlsWorkbook(target, columns, kXlsMaxDataRows, source));
    ReadBack got = readWithFreexl(target);
    ASSERT_EQ(got.error, "");
    // The read-back holds kXlsMaxRows rows, the title plus kXlsMaxDataRows data rows, so the last
    // row holds index kXlsMaxDataRows - 1.
    ASSERT_EQ(got.cells.size(), kXlsMaxRows);
    EXPECT_EQ(got.cells.back()[0], "T:" + std::to_string(kXlsMaxDataRows - 1));
    got = readWithXlrd(target);
    ASSERT_EQ(got.error, "");
    ASSERT_EQ(got.cells.size(), kXlsMaxRows);
    EXPECT_EQ(got.cells.back()[0], "T:" + std::to_string(kXlsMaxDataRows - 1));

    auto before = ReadFileToString(target);
    bool called = false;
    // Asking for one data row over the limit must fail before the source is called. Both the
    // existing file and the folder's contents must stay unchanged.
    XlsResult r = writeXlsWorkbook(target, columns, kXlsMaxDataRows + 1, [&](std::size_t, auto &) {
        called = true;
        return true;
    });
    EXPECT_FALSE(r);
    EXPECT_NE(r.error.find("65535"), std::string::npos) << r.error;
    EXPECT_FALSE(called);
    EXPECT_EQ(ReadFileToString(target), before);
    EXPECT_EQ(folderEntries(target.parent_path()), std::vector<std::string>{"导出.xls"});
}

TEST_F(XlsWriterTest, ReplacesAnExistingFileKeepingItsMode) {
    ASSERT_TRUE(WriteStringToFile(target, "old", false));
    // The replacement must carry this 0640 mode of the file it replaces.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    Table rows = {{"2024-01-02 03:04:05", "1", "赵六", "2000-02-29", "", ""}};
    ASSERT_TRUE(writeXlsWorkbook(target, kColumns, rows.size(), fromTable(rows)));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(readWithFreexl(target).cells.at(1).at(2), "T:赵六");
    // Only the target remains in the folder, so no work file is left.
    EXPECT_EQ(folderEntries(target.parent_path()), std::vector<std::string>{"导出.xls"});
}

// Every failure leaves the old file as it was and no work file behind.
TEST_F(XlsWriterTest, FailuresKeepTheExistingFile) {
    ASSERT_TRUE(WriteStringToFile(target, "old", false));
    std::vector<XlsColumn> one = {{"姓名"}};
    auto rowsOf = [](std::string text) {
        return [text](std::size_t, std::vector<std::string> &cells) {
            cells[0] = text;
            return true;
        };
    };
    // Each case fails at a different stage. The source returns false at i = 5, which is reported
    // as the sixth record, and another source throws. A third source changes the cell count. One
    // text is a character over kXlsMaxCellChars, one case has no columns, and one has
    // kXlsMaxColumns + 1 columns with zero rows.
    struct Case {
        const char *name;
        std::vector<XlsColumn> columns;
        std::size_t rows;
        XlsRowSource source;
        const char *error; // part of the error text
    } cases[] = {
        {"source fails", one, 10, [](std::size_t i, auto &c) { c[0] = "x"; return i < 5; }, "第 6 条记录"},
        {"source throws", one, 10, [](std::size_t, auto &) -> bool { throw std::runtime_error("db gone"); }, "导出失败"},
        {"wrong cell count", one, 1, [](std::size_t, auto &c) { c.push_back("extra"); return true; }, "列数"},
        {"too long a text", one, 1, rowsOf(std::string(kXlsMaxCellChars + 1, 'a')), "32767"},
        {"no columns", {}, 1, rowsOf("a"), "没有选择导出的列"},
        {"too many columns", std::vector<XlsColumn>(kXlsMaxColumns + 1, XlsColumn{"c"}), 0, rowsOf("a"), "256"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XlsResult r = writeXlsWorkbook(target, c.columns, c.rows, c.source);
        EXPECT_FALSE(r);
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
        // The system's or the source's own text is for the log only.
        if (std::string(c.name) == "source throws") {
            EXPECT_EQ(r.detail, "db gone");
            EXPECT_EQ(r.error.find("db gone"), std::string::npos);
        }
        // These checks run after every case, so each failure is also shown to leave no work file
        // from the one before.
        EXPECT_EQ(ReadFileToString(target), "old");
        EXPECT_EQ(folderEntries(target.parent_path()), std::vector<std::string>{"导出.xls"});
    }
    // The longest text a cell holds is fine.
    EXPECT_TRUE(writeXlsWorkbook(target, one, 1, rowsOf(std::string(kXlsMaxCellChars, 'a'))));
}

TEST_F(XlsWriterTest, AFailedWriteKeepsTheExistingFile) {
    ASSERT_TRUE(WriteStringToFile(target, "old", false));
    std::vector<XlsColumn> one = {{"姓名"}};
    // Each row's text is a few bytes, so 20000 rows pass the 64 KiB limit well before the end.
    auto many = [](std::size_t i, std::vector<std::string> &cells) {
        cells[0] = "第" + std::to_string(i) + "行";
        return true;
    };
    // The file size limit makes a write fail half-way, as a full disk does.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, exceeding the size limit makes the write return an error instead of
    // ending the test process.
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, so the old limits can be set back right after the call.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    XlsResult r = writeXlsWorkbook(target, one, 20000, many);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(r);
    EXPECT_NE(r.error.find("失败"), std::string::npos) << r.error;
    EXPECT_EQ(ReadFileToString(target), "old");
    EXPECT_EQ(folderEntries(target.parent_path()), std::vector<std::string>{"导出.xls"});
}

TEST_F(XlsWriterTest, UnwritableTargetsFailWithTheReason) {
    Table rows = {{"", "1", "a", "", "", ""}};
    // A plain file, used below as if it were a parent folder.
    fs::path aFile = work.path() / "plain";
    ASSERT_TRUE(WriteStringToFile(aFile, "x", false));
    fs::path aFolder = work.path() / "out" / "folder.xls";
    fs::create_directory(aFolder);
    struct Case {
        const char *name;
        fs::path target;
    } cases[] = {
        {"missing folder", work.path() / "missing" / "a.xls"},
        {"parent is a file", aFile / "a.xls"},
        {"folder nobody may write", "/proc/a.xls"},
        {"target is a folder", aFolder},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XlsResult r = writeXlsWorkbook(c.target, kColumns, rows.size(), fromTable(rows));
        EXPECT_FALSE(r);
        EXPECT_FALSE(r.error.empty());
    }
    // A failed write onto a folder must leave that folder in place, with nothing else added in
    // out.
    EXPECT_TRUE(fs::is_directory(aFolder));
    EXPECT_EQ(folderEntries(work.path() / "out"), std::vector<std::string>{"folder.xls"});

    // A folder without write permission (root may write anywhere).
    if (::geteuid() != 0) {
        fs::path locked = work.path() / "locked";
        fs::create_directory(locked);
        ::chmod(locked.c_str(), 0555);
        // The mode is set back right after the call, so the work folder can be removed whatever
        // the result.
        XlsResult r = writeXlsWorkbook(locked / "a.xls", kColumns, rows.size(), fromTable(rows));
        ::chmod(locked.c_str(), 0755);
        EXPECT_FALSE(r);
        // error holds the message for the user, and detail holds the system's text.
        EXPECT_NE(r.error.find("没有写入权限"), std::string::npos) << r.error;
        EXPECT_NE(r.detail.find("Permission denied"), std::string::npos) << r.detail;
    }
}

} // namespace
