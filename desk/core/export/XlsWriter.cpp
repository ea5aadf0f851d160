/*
 * Writes an Excel 97-2003 (BIFF8) workbook with one sheet. write checks the limits, then feeds the
 * header row and each data row into Workbook. Workbook turns each cell into a LABELSST or NUMBER
 * record while collecting shared strings and column widths. finish then builds the globals (fonts,
 * formats, XFs, BOUNDSHEET, SST) and the sheet's head and tail around the cell records. The four
 * parts become the "Workbook" stream of a compound file written through libgsf into a TempFile
 * beside the target. The TempFile is synced and renamed over the target only when everything
 * succeeded. Every failure, thrown ones included, comes back as an XlsResult with text for the
 * operator and a detail for the log.
 */
#include "XlsWriter.h"

#include "uPublic.h"

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-output.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <string_view>
#include <tuple>
#include <unordered_map>

namespace porvan {
namespace {

// The put functions write explicit little-endian bytes, but finish patches the sheet position with
// memcpy in host order. This assertion keeps that patch correct.
static_assert(std::endian::native == std::endian::little, "BIFF records are written in host byte order");

// ---- BIFF8 building blocks ---------------------------------------------------

constexpr std::size_t kMaxRecordData = 8224; // larger data goes on in CONTINUE records

enum : std::uint16_t {
    kBof = 0x0809,
    kEof = 0x000A,
    kCodepage = 0x0042,
    kWindow1 = 0x003D,
    kDateMode = 0x0022,
    kFont = 0x0031,
    kFormat = 0x041E,
    kXf = 0x00E0,
    kStyle = 0x0293,
    kBoundSheet = 0x0085,
    kSst = 0x00FC,
    kContinue = 0x003C,
    kExtSst = 0x00FF,
    kDimensions = 0x0200,
    kWindow2 = 0x023E,
    kLabelSst = 0x00FD,
    kNumber = 0x0203,
    kColInfo = 0x007D,
};

// Column widths in characters: at least this, at most that.
constexpr unsigned kMinColumnChars = 8;
constexpr unsigned kMaxColumnChars = 60;

// Cell formats: 15 is the default cell XF, then one per date kind.
constexpr std::uint16_t kXfDefault = 15;
// These indexes follow the order finish writes the XFs in: 15 style XFs take 0 to 14, then
// default, date and date-time at 15, 16 and 17.
constexpr std::uint16_t kXfDate = 16;
constexpr std::uint16_t kXfDateTime = 17;
constexpr std::uint16_t kFormatDate = 164; // first number free for custom formats
constexpr std::uint16_t kFormatDateTime = 165;

// put8 keeps only the low byte, and the wider forms build on it low byte first. Example:
// put16(0x0809) gives the bytes 09 08.
void put8(std::string &out, unsigned v) { out.push_back(static_cast<char>(v & 0xFF)); }
void put16(std::string &out, unsigned v) {
    put8(out, v);
    put8(out, v >> 8);
}
void put32(std::string &out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
void putDouble(std::string &out, double v) {
    auto bits = std::bit_cast<std::uint64_t>(v);
    put32(out, static_cast<std::uint32_t>(bits));
    put32(out, static_cast<std::uint32_t>(bits >> 32));
}
// The header holds the type and a 16-bit data length. Callers keep data within kMaxRecordData;
// putSst splits its own data.
void record(std::string &out, std::uint16_t type, std::string_view data) {
    put16(out, type);
    put16(out, static_cast<unsigned>(data.size()));
    out.append(data);
}

// UTF-8 to UTF-16 code units; a malformed sequence becomes U+FFFD.
std::u16string toUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        char32_t cp = 0xFFFD;
        // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx
        // is 4. A stray continuation byte or an invalid lead gives 0 and is replaced.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool good = len != 0 && i + len <= s.size();
        if (good) {
            cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
            for (std::size_t k = 1; k < len && good; ++k) {
                auto cc = static_cast<unsigned char>(s[i + k]);
                good = (cc & 0xC0) == 0x80;
                cp = (cp << 6) | (cc & 0x3F);
            }
            static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
            // kMin rejects overlong forms: C0 80 decodes to 0, below 0x80, and becomes U+FFFD.
            // Surrogate code points and values above U+10FFFF are rejected too.
            good = good && cp >= kMin[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        }
        // Only one byte is consumed on failure, so the next byte is tried again as a lead.
        // Example: E4 41 gives U+FFFD, then 'A'.
        if (!good) {
            cp = 0xFFFD;
            len = 1;
        }
        i += len;
        // Above the BMP a surrogate pair is emitted. Example: U+1F600 leaves 0xF600, giving D83D
        // DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// A single unit above 0xFF forces the whole string into the 16-bit form; otherwise each unit is
// stored as one byte.
bool fitsLatin1(const std::u16string &s) {
    for (char16_t u : s)
        if (u > 0xFF) return false;
    return true;
}

void putUnits(std::string &out, const char16_t *p, std::size_t n, bool compressed) {
    for (std::size_t i = 0; i < n; ++i) compressed ? put8(out, p[i]) : put16(out, p[i]);
}

// XLUnicodeString (16-bit length) or ShortXLUnicodeString (8-bit length).
void putString(std::string &out, const std::u16string &s, bool shortLength) {
    // The length counts UTF-16 units, not bytes; the short form is given only the fixed names
    // written by finish.
    shortLength ? put8(out, static_cast<unsigned>(s.size())) : put16(out, static_cast<unsigned>(s.size()));
    bool compressed = fitsLatin1(s);
    put8(out, compressed ? 0 : 1);
    putUnits(out, s.data(), s.size(), compressed);
}

// The shared string table: each distinct text once, in first-use order.
class SharedStrings {
public:
    // total_ counts every use, for the SST's total field; duplicates return the index of their
    // first use. Example: "a", "b", "a" give 0, 1, 0 with total 3 and 2 unique strings.
    std::uint32_t add(std::u16string text) {
        ++total_;
        auto [it, added] = index_.try_emplace(std::move(text), static_cast<std::uint32_t>(order_.size()));
        if (added) order_.push_back(&it->first);
        return it->second;
    }
    std::uint32_t total() const { return total_; }
    const std::vector<const std::u16string *> &order() const { return order_; }

private:
    std::unordered_map<std::u16string, std::uint32_t> index_;
    std::vector<const std::u16string *> order_; // node keys do not move
    std::uint32_t total_ = 0;
};

// SST with its CONTINUE records, then EXTSST; `out` starts at stream
// position 0, so out.size() is the stream position of the next byte.
void putSst(std::string &out, const SharedStrings &sst) {
    const auto &strings = sst.order();
    // EXTSST buckets hold at least 8 strings, and more once there are over 1024 strings, which
    // keeps the count at most 128. Example: 3000 strings give (3000+127)/128 = 24 per bucket.
    std::size_t perBucket = std::max<std::size_t>(8, (strings.size() + 127) / 128);
    std::string ext;
    put16(ext, static_cast<unsigned>(perBucket));

    std::string rec;
    std::uint16_t type = kSst;
    // The first record written is the SST itself; every later one is a CONTINUE.
    auto flush = [&] {
        record(out, type, rec);
        rec.clear();
        type = kContinue;
    };
    put32(rec, sst.total());
    put32(rec, static_cast<std::uint32_t>(strings.size()));
    for (std::size_t i = 0; i < strings.size(); ++i) {
        const std::u16string &s = *strings[i];
        bool compressed = fitsLatin1(s);
        std::size_t unit = compressed ? 1 : 2;
        // A string's header and its first character stay in one record.
        if (rec.size() + 3 + unit > kMaxRecordData) flush();
        // The first string of each bucket is recorded by its stream position and its offset within
        // its record. The 4 is the header of the record not yet written.
        if (i % perBucket == 0) {
            put32(ext, static_cast<std::uint32_t>(out.size() + 4 + rec.size()));
            put16(ext, static_cast<unsigned>(4 + rec.size()));
            put16(ext, 0);
        }
        put16(rec, static_cast<unsigned>(s.size()));
        put8(rec, compressed ? 0 : 1);
        std::size_t done = 0;
        while (done < s.size()) {
            // room counts characters, not bytes. When it reaches 0 the record is full, and the
            // continuation spends one byte on the repeated flag. Example: a 16-bit string gets
            // (8224-1)/2 = 4111 characters per CONTINUE.
            std::size_t room = (kMaxRecordData - rec.size()) / unit;
            if (room == 0) {
                // The rest goes on in a CONTINUE that repeats the string's flags.
                flush();
                put8(rec, compressed ? 0 : 1);
                room = (kMaxRecordData - 1) / unit;
            }
            std::size_t take = std::min(room, s.size() - done);
            putUnits(rec, s.data() + done, take, compressed);
            done += take;
        }
    }
    // The last record is always written, so an empty table still has an SST with its two counts.
    flush();
    record(out, kExtSst, ext);
}

// Called with 0x0005 for the globals and 0x0010 for the worksheet.
std::string bof(std::uint16_t substream) {
    std::string d;
    put16(d, 0x0600); // BIFF8
    put16(d, substream);
    put16(d, 0x0DBB); // build and year of the Excel version the records follow
    put16(d, 0x07CC);
    put32(d, 0);
    put32(d, 0x06);
    return d;
}

std::string font() {
    std::string d;
    put16(d, 200);    // 10 pt in twips
    put16(d, 0);      // plain
    put16(d, 0x7FFF); // automatic colour
    put16(d, 400);    // normal weight
    put16(d, 0);      // no super/subscript
    put8(d, 0);       // no underline
    put8(d, 2);       // swiss family
    put8(d, 0);       // charset
    put8(d, 0);
    putString(d, u"Arial", true);
    return d;
}

std::string format(std::uint16_t number, const std::u16string &code) {
    std::string d;
    put16(d, number);
    putString(d, code, false);
    return d;
}

std::string xf(std::uint16_t numberFormat, bool style) {
    std::string d;
    put16(d, 0);                       // font 0
    put16(d, numberFormat);
    put16(d, style ? 0xFFF5 : 0x0001); // locked; a style XF has no parent
    put8(d, 0x20);                     // bottom aligned
    put8(d, 0);                        // no rotation
    put8(d, 0);                        // no indent
    put8(d, style ? 0 : numberFormat != 0 ? 0x04 : 0); // cell XF: own number format
    put32(d, 0);                       // no borders
    put32(d, 0);
    put16(d, 0x20C0);                  // automatic pattern colours
    return d;
}

// Excel's 1900 date system: serial 61 is 1900-03-01; earlier days are not
// written as dates (the system counts a 29 February 1900 that never was).
std::optional<double> excelSerial(const DateTime &t) {
    // Earlier dates give no serial, and addRow then writes the text as it is.
    if (std::tie(t.year, t.month, t.day) < std::make_tuple(1900, 3, 1)) return std::nullopt;
    // Counts days from 1970-01-01 using years that start in March, so the leap day falls at a
    // year's end; only differences between two results are used.
    auto daysFromCivil = [](int y, int m, int d) {
        y -= m <= 2;
        int era = (y >= 0 ? y : y - 399) / 400;
        int yoe = y - era * 400;
        int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + doe - 719468;
    };
    // Counting from 1899-12-30 makes 1900-03-01 serial 61: 2 days to January 1, 31 more to
    // February 1, 28 more to March 1.
    double days = daysFromCivil(t.year, t.month, t.day) - daysFromCivil(1899, 12, 30);
    // The time of day adds a fraction: 12:00:00 adds 0.5.
    return days + (t.hour * 3600 + t.minute * 60 + t.second) / 86400.0;
}

// The width a text takes in a cell, in characters of the default font: a
// CJK character takes two.
unsigned displayWidth(const std::u16string &units) {
    unsigned w = 0;
    for (char16_t u : units) {
        // A low surrogate is skipped so a pair counts once. Every unit from U+1100 up counts two:
        // "张三ab" is 6 wide.
        if (u >= 0xDC00 && u <= 0xDFFF) continue; // second half of a pair
        w += u >= 0x1100 ? 2 : 1;
    }
    return w;
}

// ---- the workbook ------------------------------------------------------------

class Workbook {
public:
    explicit Workbook(const std::vector<XlsColumn> &columns)
        : columns_(columns), widths_(columns.size(), kMinColumnChars) {}

    // Adds one row of cells; an error text on failure.
    std::string addRow(std::size_t row, const std::vector<std::string> &cells) {
        // An empty text writes no record, and the cell stays blank. The header row is always text.
        // cells must not be longer than the column list, which write ensures.
        for (std::size_t col = 0; col < cells.size(); ++col) {
            const std::string &text = cells[col];
            if (text.empty()) continue;
            XlsColumnKind kind = row == 0 ? XlsColumnKind::Text : columns_[col].kind;
            if (kind != XlsColumnKind::Text) {
                std::optional<DateTime> t = parseDateTime(text);
                // A date-time is tried before a plain date. Text that parses as neither, or falls
                // before 1900-03-01, is written as a label.
                if (!t) t = parseDate(text);
                std::optional<double> serial = t ? excelSerial(*t) : std::nullopt;
                if (serial) {
                    widen(col, kind == XlsColumnKind::Date ? 10 : 19); // yyyy-mm-dd [hh:mm:ss]
                    // 14 bytes are row, column and XF (6) plus the 8-byte double; the label record
                    // below has 6 plus a 4-byte SST index.
                    cellHeader(kNumber, 14, row, col, kind == XlsColumnKind::Date ? kXfDate : kXfDateTime);
                    putDouble(cells_, *serial);
                    continue;
                }
            }
            std::u16string units = toUtf16(text);
            // The limit is checked in UTF-16 units, the form Excel counts, before the string
            // enters the table.
            if (units.size() > kXlsMaxCellChars)
                return "第 " + std::to_string(row + 1) + " 行第 " + std::to_string(col + 1) +
                       " 列的文字超过 Excel 单元格的上限（32767 个字符）";
            widen(col, displayWidth(units));
            cellHeader(kLabelSst, 10, row, col, kXfDefault);
            put32(cells_, sst_.add(std::move(units)));
        }
        return {};
    }

    // Globals, then the sheet; the sheet's cells go in between head and tail.
    void finish(std::string &globals, std::string &sheetHead, std::string &sheetTail) const {
        // BOF opens the globals and EOF closes them; the XF block must keep the order the kXf
        // constants assume.
        record(globals, kBof, bof(0x0005));
        std::string d;
        put16(d, 1200); // texts are UTF-16
        record(globals, kCodepage, d);
        d.clear();
        put16(d, 0x0168); put16(d, 0x001E); put16(d, 0x3A5C); put16(d, 0x23BE); // window position and size
        put16(d, 0x0038); put16(d, 0); put16(d, 0); put16(d, 1); put16(d, 0x0258);
        record(globals, kWindow1, d);
        d.clear();
        put16(d, 0); // 1900 date system
        record(globals, kDateMode, d);
        for (int i = 0; i < 5; ++i) record(globals, kFont, font()); // index 4 is skipped by readers
        record(globals, kFormat, format(kFormatDate, u"yyyy\\-mm\\-dd"));
        record(globals, kFormat, format(kFormatDateTime, u"yyyy\\-mm\\-dd\\ hh:mm:ss"));
        // 15 style XFs, then the three cell XFs at indexes 15 to 17.
        for (int i = 0; i < 15; ++i) record(globals, kXf, xf(0, true));
        record(globals, kXf, xf(0, false));
        record(globals, kXf, xf(kFormatDate, false));
        record(globals, kXf, xf(kFormatDateTime, false));
        d.clear();
        put16(d, 0x8000); // built-in style "Normal" on XF 0
        put8(d, 0);
        put8(d, 0xFF);
        record(globals, kStyle, d);
        d.clear();
        put32(d, 0); // sheet position, patched below
        put16(d, 0); // visible worksheet
        putString(d, u"CardData", true);
        // The position field is the first data byte, just after the 4-byte record header still to
        // be written.
        std::size_t sheetPosAt = globals.size() + 4;
        record(globals, kBoundSheet, d);
        putSst(globals, sst_);
        record(globals, kEof, {});
        // The sheet's BOF follows directly after the globals' EOF in the stream, so the globals'
        // final size is its position.
        auto pos = static_cast<std::uint32_t>(globals.size());
        std::memcpy(&globals[sheetPosAt], &pos, 4);

        record(sheetHead, kBof, bof(0x0010));
        for (std::size_t col = 0; col < widths_.size(); ++col) {
            d.clear();
            put16(d, static_cast<unsigned>(col)); // first and last column
            put16(d, static_cast<unsigned>(col));
            // Widths are capped at 60 characters and given one character of padding. Example: a
            // width of 10 becomes 11*256 = 2816.
            put16(d, (std::min(widths_[col], kMaxColumnChars) + 1) * 256); // 1/256 of a character
            put16(d, kXfDefault);
            put16(d, 0); // shown, no outline
            put16(d, 0);
            record(sheetHead, kColInfo, d);
        }
        d.clear();
        put32(d, 0);
        // The last row and column are stored one past the end. With no cell at all, empty() makes
        // both ranges 0 to 0.
        put32(d, lastRow_ + 1 - empty());
        put16(d, 0);
        put16(d, lastCol_ + 1 - empty());
        put16(d, 0);
        record(sheetHead, kDimensions, d);

        d.clear();
        put16(d, 0x06B6); // grid, headers, zeros, default colours, outline, selected
        put16(d, 0);
        put16(d, 0);
        put16(d, 64);
        put16(d, 0);
        put16(d, 0);
        put16(d, 0);
        put32(d, 0);
        record(sheetTail, kWindow2, d);
        record(sheetTail, kEof, {});
    }

    const std::string &cells() const { return cells_; }

private:
    // Tracks the sheet's extent for DIMENSIONS. write caps rows and columns before any row is
    // added, so the 16-bit fields hold them.
    void cellHeader(std::uint16_t type, unsigned size, std::size_t row, std::size_t col, std::uint16_t xfIndex) {
        put16(cells_, type);
        put16(cells_, size);
        put16(cells_, static_cast<unsigned>(row));
        put16(cells_, static_cast<unsigned>(col));
        put16(cells_, xfIndex);
        if (!any_ || row > lastRow_) lastRow_ = static_cast<std::uint32_t>(row);
        if (!any_ || col > lastCol_) lastCol_ = static_cast<std::uint16_t>(col);
        any_ = true;
    }
    unsigned empty() const { return any_ ? 0 : 1; }
    void widen(std::size_t col, unsigned chars) { widths_[col] = std::max(widths_[col], chars); }

    // Only a reference: the column list must outlive the Workbook, as write's parameter does.
    const std::vector<XlsColumn> &columns_;
    std::vector<unsigned> widths_;
    SharedStrings sst_;
    std::string cells_;
    bool any_ = false;
    std::uint32_t lastRow_ = 0;
    std::uint16_t lastCol_ = 0;
};

// ---- the file ------------------------------------------------------------------

// A new file beside the target, created with the usual mode (umask applies);
// removed again unless committed.
class TempFile {
public:
    explicit TempFile(const std::filesystem::path &target) : target_(target) {}
    // Closes the file and removes the temporary unless commit succeeded and cleared path_.
    ~TempFile() {
        if (file_) std::fclose(file_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    // The system's text of the last failure, for the log.
    const std::string &systemText() const { return systemText_; }

    // The name ".<target>.<pid>-<random>.tmp" sits in the target's own folder, so the final rename
    // stays on one file system. A name collision is retried up to 100 times; any other error stops
    // at once.
    std::string create() {
        std::filesystem::path folder = target_.parent_path();
        if (folder.empty()) folder = ".";
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, ".%d-%08x.tmp", static_cast<int>(::getpid()), random());
            std::string name = target_.filename().string();
            name.insert(0, 1, '.');
            name.append(suffix);
            std::filesystem::path p = folder / name;
            int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno == EEXIST) continue;
            if (fd < 0) return "无法在文件夹 " + folder.string() + " 中创建文件：" + reason(errno);
            path_ = p;
            struct stat st {};
            // An existing regular target passes its permission bits on, so replacing it keeps its
            // mode.
            if (::stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
            file_ = ::fdopen(fd, "wb");
            // path_ is already set, so the destructor removes the empty file.
            if (!file_) {
                int err = errno;
                ::close(fd);
                return "无法写入文件 " + p.string() + "：" + reason(err);
            }
            return {};
        }
        return "无法在文件夹 " + folder.string() + " 中创建临时文件";
    }

    FILE *file() const { return file_; }

    // Flushes to disk and renames over the target.
    std::string commit() {
        int err = 0;
        // fflush moves the buffer to the descriptor, and fsync gets it to disk before the rename.
        // The first error found is the one reported.
        if (std::fflush(file_) != 0 || ::fsync(::fileno(file_)) != 0) err = errno;
        if (std::fclose(file_) != 0 && err == 0) err = errno;
        file_ = nullptr;
        if (err != 0) return "写入文件 " + target_.string() + " 失败：" + reason(err);
        // rename replaces the target in one step. On failure path_ stays set, and the destructor
        // removes the temporary.
        if (::rename(path_.c_str(), target_.c_str()) != 0)
            return "无法替换文件 " + target_.string() + "：" + reason(errno);
        path_.clear();
        return {};
    }

private:
    // Keeps the system's wording for the log and returns the operator's wording.
    std::string reason(int err) {
        systemText_ = std::strerror(err);
        return xlsSystemReason(err);
    }

    std::filesystem::path target_;
    std::filesystem::path path_;
    FILE *file_ = nullptr;
    std::string systemText_;
};

// Lets unique_ptr release the GObject references.
struct GObjectUnref {
    void operator()(void *p) const { g_object_unref(p); }
};
using OutputPtr = std::unique_ptr<GsfOutput, GObjectUnref>;
using OutfilePtr = std::unique_ptr<GsfOutfile, GObjectUnref>;

std::string outputError(GsfOutput *out) {
    const GError *e = gsf_output_error(out);
    return e && e->message ? e->message : "unknown error";
}

// The compound file with the one "Workbook" stream; the library's own text
// of a failure goes to systemText.
std::string writeCompoundFile(FILE *file, const std::filesystem::path &target,
                              std::initializer_list<const std::string *> parts, std::string &systemText) {
    // keep_open TRUE leaves the FILE to TempFile, whose commit flushes, syncs and closes it.
    OutputPtr sink(gsf_output_stdio_new_FILE(target.c_str(), file, TRUE));
    if (!sink) return "无法写入文件 " + target.string();
    OutfilePtr ole(gsf_outfile_msole_new(sink.get()));
    if (!ole) return "无法写入文件 " + target.string();
    // The class of an Excel workbook, so that it is known for one by its root.
    static const guint8 kExcelClass[16] = {0x20, 0x08, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                           0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    gsf_outfile_msole_set_class_id(reinterpret_cast<GsfOutfileMSOle *>(ole.get()), kExcelClass);
    OutputPtr stream(gsf_outfile_new_child(ole.get(), "Workbook", FALSE));
    if (!stream) return "无法写入文件 " + target.string();
    bool good = true;
    // Writing stops at the first failed part; the stream's own error text is then taken.
    for (const std::string *part : parts)
        good = good && gsf_output_write(stream.get(), part->size(), reinterpret_cast<const guint8 *>(part->data()));
    std::string error;
    if (!good) error = outputError(stream.get());
    // The child stream is closed first, then the compound file, then the sink; only the first
    // error is kept.
    if (!gsf_output_close(stream.get()) && error.empty()) error = outputError(stream.get());
    if (!gsf_output_close(GSF_OUTPUT(ole.get())) && error.empty()) error = outputError(GSF_OUTPUT(ole.get()));
    // Closing the compound file closes its sink as well.
    if (!gsf_output_is_closed(sink.get()) && !gsf_output_close(sink.get()) && error.empty())
        error = outputError(sink.get());
    if (!error.empty()) {
        systemText = error;
        return "写入文件 " + target.string() + " 失败（磁盘已满或不可写？）";
    }
    return {};
}

XlsResult fail(std::string text, std::string detail = {}) { return {false, std::move(text), std::move(detail)}; }

// Every limit is checked before a row is read, so an impossible export fails without touching the
// folder.
XlsResult write(const std::filesystem::path &target, const std::vector<XlsColumn> &columns, std::size_t rowCount,
                const XlsRowSource &rows) {
    if (columns.empty()) return fail("没有选择导出的列");
    if (columns.size() > kXlsMaxColumns)
        return fail("导出的列数（" + std::to_string(columns.size()) + "）超过 Excel 工作表的上限（256 列）");
    if (rowCount > kXlsMaxDataRows)
        return fail("导出的记录数（" + std::to_string(rowCount) +
                    "）超过 Excel 97-2003 工作表的上限（65535 行数据加标题行）");
    if (target.filename().empty()) return fail("没有指定导出的文件名");

    Workbook book(columns);
    std::vector<std::string> cells;
    for (const XlsColumn &c : columns) cells.push_back(c.name);
    if (std::string e = book.addRow(0, cells); !e.empty()) return fail(e);
    for (std::size_t r = 0; r < rowCount; ++r) {
        // Each row starts as empty strings, so a source that fills only some cells leaves the rest
        // blank. A source that resizes the vector is caught below.
        cells.assign(columns.size(), std::string());
        // An empty source counts as a failure of the first row, and only when rowCount is above
        // zero.
        if (!rows || !rows(r, cells)) return fail("读取第 " + std::to_string(r + 1) + " 条记录失败");
        if (cells.size() != columns.size())
            return fail("第 " + std::to_string(r + 1) + " 条记录的列数与导出的列数不符");
        if (std::string e = book.addRow(r + 1, cells); !e.empty()) return fail(e);
    }
    std::string globals, head, tail;
    // finish runs after the last row, because the SST and the column widths need every cell.
    book.finish(globals, head, tail);

    // The file is created only once the whole workbook is built in memory.
    TempFile temp(target);
    if (std::string e = temp.create(); !e.empty()) return fail(e, temp.systemText());
    std::string libraryText;
    // The parts go into the stream in this order; finish's sheet position assumes the sheet head
    // comes right after the globals.
    if (std::string e = writeCompoundFile(temp.file(), target, {&globals, &head, &book.cells(), &tail}, libraryText);
        !e.empty())
        return fail(e, libraryText);
    if (std::string e = temp.commit(); !e.empty()) return fail(e, temp.systemText());
    return {true, {}, {}};
}

} // namespace

// An errno value not listed is reported by its number.
std::string xlsSystemReason(int err) {
    switch (err) {
    case EACCES:
    case EPERM: return "没有写入权限";
    case EROFS: return "文件夹是只读的";
    case ENOSPC: return "磁盘空间不足";
    case EDQUOT: return "磁盘配额已用完";
    case ENOENT:
    case ENOTDIR: return "文件夹不存在";
    case EISDIR: return "已有同名的文件夹";
    case ENAMETOOLONG: return "文件名太长";
    case EIO: return "磁盘读写出错";
    case EMFILE:
    case ENFILE: return "打开的文件太多";
    default: return "系统错误（错误号 " + std::to_string(err) + "）";
    }
}

XlsResult writeXlsWorkbook(const std::filesystem::path &target, const std::vector<XlsColumn> &columns,
                           std::size_t rowCount, const XlsRowSource &rows) {
    // Turns any exception into a result, with running out of memory worded on its own.
    try {
        return write(target, columns, rowCount, rows);
    } catch (const std::bad_alloc &) {
        return fail("导出时内存不足");
    } catch (const std::exception &e) {
        return fail("导出失败", e.what());
    } catch (...) {
        return fail("导出失败");
    }
}

} // namespace porvan
