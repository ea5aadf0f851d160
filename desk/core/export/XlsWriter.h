// An Excel 97-2003 workbook (BIFF8 in a compound file) with one sheet,
// "CardData": a header row of column names, then one row per data row.
// Texts are shared strings; date columns hold real dates (numbers with a
// date format). Each column is made wide enough for its widest cell (at
// most 60 characters), so dates and read times show when it is opened. Rows are pulled one at a time from a source, so a large
// export never holds the rows themselves in memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace porvan {

enum class XlsColumnKind {
    Text,
    Date,     // shown as yyyy-mm-dd
    DateTime, // shown as yyyy-mm-dd hh:mm:ss
};

struct XlsColumn {
    std::string name; // UTF-8
    XlsColumnKind kind = XlsColumnKind::Text;
};

// BIFF8 sheet limits; the header takes one row.
inline constexpr std::size_t kXlsMaxRows = 65536;
inline constexpr std::size_t kXlsMaxDataRows = kXlsMaxRows - 1;
inline constexpr std::size_t kXlsMaxColumns = 256;
inline constexpr std::size_t kXlsMaxCellChars = 32767; // UTF-16 units

// Fills the cells of data row `row` (0-based), one UTF-8 text per column.
// A date column takes "yyyy-MM-dd" or "yyyy-MM-dd HH:mm:ss"; an empty text is
// an empty cell; a text that is no date (or lies before 1900-03-01) is kept
// as text. Returns false when the row could not be had.
using XlsRowSource = std::function<bool(std::size_t row, std::vector<std::string> &cells)>;

struct XlsResult {
    bool ok = false;
    std::string error;  // UTF-8 Chinese, for the operator; empty when ok
    std::string detail; // the system's own text of a failure, for the log
    explicit operator bool() const { return ok; }
};

// The operator's reason for a system error number (errno).
std::string xlsSystemReason(int err);

// Writes the workbook to a temporary file in the target's folder and renames
// it over the target only when everything was written; on any failure the
// target is left as it was. Too many rows or columns fail before anything is
// written. Never throws.
XlsResult writeXlsWorkbook(const std::filesystem::path &target, const std::vector<XlsColumn> &columns,
                           std::size_t rowCount, const XlsRowSource &rows);

} // namespace porvan
