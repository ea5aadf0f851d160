// The photo export: the photo of every row of a query written into a folder
// the operator chose, one file per ID number ("<ID>.jpg" or "<ID>.bmp"),
// raw card photos decoded to bitmaps by the photo decoder.
//
// Nothing in the chosen folder is ever replaced: a row whose "<ID>.jpg" or
// "<ID>.bmp" is already there is skipped, and every file is first written
// into a private work folder and then moved into place only if no file of
// that name appeared meanwhile. An ID number becomes a file name only when
// it consists of ASCII letters and digits, so no row can write outside the
// folder.
//
//   LibraryWltDecoder decoder;                 // libwltdec.so beside the program
//   PhotoExporter exporter(decoder);
//   PhotoExportResult r = exporter.run(rows, folder, [&](size_t done, size_t total) { return !cancelled; });
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SharedLibrary.h"

namespace porvan {

// One row as the export reads it: 身份证号码 and 照片信息.
struct PhotoRow {
    std::string idNumber;
    std::string photo; // the stored bytes
};

// The rows of the export's own query, read once in the query's order. The
// export reads from a query of its own (never the grid's), so nothing that
// reshows the grid meanwhile can change what is exported.
class PhotoRowSource {
public:
    virtual ~PhotoRowSource() = default;
    // The rows the query holds (the progress maximum).
    virtual std::size_t count() = 0;
    // The next row; false after the last one.
    virtual bool next(PhotoRow &row) = 0;
    // Stops a read under way elsewhere (another thread's): next() then
    // answers false and stopped() true.
    virtual void stop() {}
    virtual bool stopped() const { return false; }
};

// Rows held in memory (tests, small snapshots).
class PhotoRowList : public PhotoRowSource {
public:
    explicit PhotoRowList(std::vector<PhotoRow> rows) : rows_(std::move(rows)) {}
    std::size_t count() override { return rows_.size(); }
    bool next(PhotoRow &row) override;

private:
    std::vector<PhotoRow> rows_;
    std::size_t at_ = 0;
};

enum class PhotoKind {
    None, // nothing to write: empty, or too short to be a photo
    Jpeg,
    Bmp,
    Wlt, // the card's raw 1024-byte photo, decoded before it is written
};

inline constexpr std::size_t kWltPhotoSize = 1024;
// Photos the content does not identify: above this size a bitmap, from
// 1025 bytes up to it a JPEG (the size rule the export always had).
inline constexpr std::size_t kJpegSizeLimit = 10240;
// The largest photo file the program writes or reads (the reader's zp.bmp
// too): a larger stored photo was written by another program and is none.
inline constexpr std::size_t kPhotoFileLimit = 4 << 20;

// What the bytes hold: JPEG or BMP by their signature, then a 1024-byte raw
// card photo; only what the content does not tell falls back to the size
// rule (1 to 1023 bytes: nothing).
PhotoKind photoKindOf(std::string_view bytes);

// Whether an ID number can be a file name: one or more ASCII letters and digits.
bool isSafePhotoName(std::string_view idNumber);

// Decodes a raw card photo file (".wlt") into a bitmap of the same name
// with ".bmp" beside it, as the decoder's GetBmp does.
class WltDecoder {
public:
    virtual ~WltDecoder() = default;
    // The decoder's result code; 1 is success.
    virtual int getBmp(const std::filesystem::path &wltFile) = 0;
};

// GetBmp of libwltdec.so in the program folder, loaded on first use.
class LibraryWltDecoder : public WltDecoder {
public:
    LibraryWltDecoder();
    explicit LibraryWltDecoder(std::filesystem::path library);
    LibraryWltDecoder(const LibraryWltDecoder &) = delete;
    LibraryWltDecoder &operator=(const LibraryWltDecoder &) = delete;

    // -100 when the library or its GetBmp cannot be loaded.
    int getBmp(const std::filesystem::path &wltFile) override;
    static constexpr int kNotLoaded = -100;

private:
    bool load();
    std::filesystem::path library_;
    SharedLibrary module_;
    int (*getBmp_)(const char *, int) = nullptr;
    bool tried_ = false;
};

struct PhotoExportResult {
    std::size_t rows = 0;        // rows read
    std::size_t written = 0;     // files written
    std::size_t existing = 0;    // skipped: "<ID>.jpg" or "<ID>.bmp" already there
    std::size_t noPhoto = 0;     // skipped: empty or too short
    std::size_t unsafeName = 0;  // skipped: the ID number is no safe file name
    std::size_t notDecoded = 0;  // skipped: the decoder did not give 1
    std::size_t failed = 0;      // skipped: the file could not be written
    bool cancelled = false;      // stopped by the progress callback or the source's stop()
    std::string error;           // set when the export could not run or the query failed: the detail, for the log
    std::string reason;          // with error: what failed, in the operator's words (the reasons below)
};

// The reasons a failed export gives the operator.
namespace photoExportReason {
inline constexpr const char *kNoFolder = "所选目录不存在";
inline constexpr const char *kFolderNotWritable = "所选目录中无法建立文件";
inline constexpr const char *kRowsUnreadable = "读取历史记录出错";
inline constexpr const char *kNoDecoder = "照片解码库不可用";
} // namespace photoExportReason

// How an export ended, for the form's note: "导出 N 张，跳过 M 张" and, on a
// second line, the skipped rows by reason; a failed export says why.
std::string photoExportSummary(const PhotoExportResult &result);
// The failure box's text: the reason, and where the detail is.
std::string photoExportFailureText(const PhotoExportResult &result);

// Told after each row (rows done so far, rows in all); returning false stops
// the export after that row.
using PhotoExportProgress = std::function<bool(std::size_t done, std::size_t total)>;

class PhotoExporter {
public:
    explicit PhotoExporter(WltDecoder &decoder) : decoder_(decoder) {}

    // Exports every row of the source into folder (which must exist). Never
    // throws; a failing source ends the export with error set.
    PhotoExportResult run(PhotoRowSource &rows, const std::filesystem::path &folder,
                          const PhotoExportProgress &progress = {});

private:
    WltDecoder &decoder_;
};

} // namespace porvan
