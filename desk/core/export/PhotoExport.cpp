/*
 * Exports each row's photo into a chosen folder. run checks the folder and makes a private work
 * folder inside it. For each row it classifies the bytes with photoKindOf and skips the row on an
 * unsafe name, an existing file, no photo or an oversized photo. Otherwise it stages the bytes,
 * decoding a raw card photo through the WltDecoder into zp.bmp, and moves the result into place
 * without replacing anything. Counters in PhotoExportResult record each row's fate, and the
 * summary and failure texts are built from them. LibraryWltDecoder loads its library at most once.
 */
#include "PhotoExport.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <exception>
#include <system_error>
#include <utility>

#include "DeskLog.h"
#include "uPublic.h"

namespace porvan {

namespace fs = std::filesystem;

// at_ only grows, so a list is read once; a second pass returns false at once.
bool PhotoRowList::next(PhotoRow &row) {
    if (at_ >= rows_.size()) return false;
    row = rows_[at_++];
    return true;
}

// Signatures are checked before sizes, so a 1024-byte JPEG is still Jpeg. Otherwise 500 bytes give
// None, exactly 1024 give Wlt, 2000 give Jpeg (under 10240) and 20000 give Bmp.
PhotoKind photoKindOf(std::string_view bytes) {
    if (bytes.empty()) return PhotoKind::None;
    if (bytes.size() >= 3 && bytes.substr(0, 3) == std::string_view("\xFF\xD8\xFF", 3)) return PhotoKind::Jpeg;
    // "BM" and at least the file header and the smallest info header.
    if (bytes.size() >= 26 && bytes.substr(0, 2) == "BM") return PhotoKind::Bmp;
    if (bytes.size() < kWltPhotoSize) return PhotoKind::None;
    if (bytes.size() == kWltPhotoSize) return PhotoKind::Wlt;
    return bytes.size() < kJpegSizeLimit ? PhotoKind::Jpeg : PhotoKind::Bmp;
}

// The explicit ASCII ranges ignore the locale and reject '.', '/' and every other character, so
// neither "" nor "../x" can become a path.
bool isSafePhotoName(std::string_view idNumber) {
    if (idNumber.empty()) return false;
    for (char c : idNumber) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!ok) return false;
    }
    return true;
}

// ---- the decoder library -------------------------------------------------------

LibraryWltDecoder::LibraryWltDecoder() : library_(programFile("libwltdec.so")) {}
LibraryWltDecoder::LibraryWltDecoder(fs::path library) : library_(std::move(library)) {}

// tried_ is set before the open, so a library that fails is logged once and every later call
// answers at once. A success is remembered through getBmp_ being non-null.
bool LibraryWltDecoder::load() {
    if (tried_) return getBmp_ != nullptr;
    tried_ = true;
    if (!module_.open(library_)) {
        deskLog().error("photo decoder {} not loaded: {}", library_.string(), module_.error());
        return false;
    }
    getBmp_ = module_.entry<int (*)(const char *, int)>("GetBmp");
    if (!getBmp_) deskLog().error("photo decoder {} lacks GetBmp", library_.string());
    return getBmp_ != nullptr;
}

// The decoder's code is passed back unchanged; only a failed load is turned into kNotLoaded.
int LibraryWltDecoder::getBmp(const fs::path &wltFile) {
    if (!load()) return kNotLoaded;
    return getBmp_(wltFile.c_str(), 1);
}

// ---- the export ---------------------------------------------------------------

namespace {

// symlink_status does not follow a link. A status that cannot be read gives file_type::none rather
// than not_found, so an unknown name also counts as present and the row is skipped.
bool present(const fs::path &path) {
    std::error_code ec;
    // A dangling symbolic link counts too: it is the operator's.
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

enum class Move { Done, Exists, Failed };

// Moves a file of the work folder into place, never over an existing name.
Move moveNoReplace(const fs::path &from, const fs::path &to) {
    // RENAME_NOREPLACE makes the check and the move one step, so a file created after the earlier
    // present() test is reported as Exists and not overwritten.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Move::Done;
    if (errno == EEXIST) return Move::Exists;
    // EINVAL or ENOSYS means the flag is not supported; any other error is a real failure.
    if (errno != EINVAL && errno != ENOSYS) return Move::Failed;
    // A file system without the flag: a hard link fails on an existing name too.
    if (link(from.c_str(), to.c_str()) != 0) return errno == EEXIST ? Move::Exists : Move::Failed;
    // Should this unlink fail, the staged copy is still removed with the work folder.
    unlink(from.c_str());
    return Move::Done;
}

// A folder of our own inside the target folder (same file system, so the
// finished file is moved, never copied), removed when the export ends.
class WorkFolder {
public:
    // mkdtemp replaces the Xs in place and creates the folder for this user only. On failure path_
    // stays empty, which is what run tests, and error_ keeps the system's text.
    explicit WorkFolder(const fs::path &in) {
        std::string pattern = (in / ".porvan-photos-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            path_ = pattern;
        else
            error_ = std::generic_category().message(errno);
    }
    // Uses the error_code form so the destructor never throws, even while an exception from the
    // row loop unwinds.
    ~WorkFolder() {
        if (path_.empty()) return;
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path &path() const { return path_; }
    // Why it could not be made.
    const std::string &error() const { return error_; }

private:
    fs::path path_;
    std::string error_;
};

} // namespace

namespace {
// An empty reason falls back to the unreadable-rows text, so the operator always gets a cause.
const char *reasonOf(const PhotoExportResult &r) {
    return r.reason.empty() ? photoExportReason::kRowsUnreadable : r.reason.c_str();
}
} // namespace

std::string photoExportFailureText(const PhotoExportResult &r) {
    return std::string("照片导出失败：") + reasonOf(r) + "。详情见 Porvan.log。";
}

// Counts of zero are left out of the second line. Example: written 3, existing 1, noPhoto 2 gives
// "导出 3 张，跳过 3 张" and then "（已有同名文件 1，无照片 2）".
std::string photoExportSummary(const PhotoExportResult &r) {
    const std::size_t skipped = r.existing + r.noPhoto + r.unsafeName + r.notDecoded + r.failed;
    std::string text = r.error.empty() ? "" : std::string("导出未完成（") + reasonOf(r) + "）：";
    text += "导出 " + std::to_string(r.written) + " 张，跳过 " + std::to_string(skipped) + " 张";
    const std::pair<std::size_t, const char *> reasons[] = {{r.existing, "已有同名文件"},
                                                            {r.noPhoto, "无照片"},
                                                            {r.unsafeName, "身份证号不能作文件名"},
                                                            {r.notDecoded, "照片无法解码"},
                                                            {r.failed, "无法写入"}};
    std::string why;
    for (const auto &[count, reason] : reasons)
        if (count > 0) why += (why.empty() ? "" : "，") + std::string(reason) + " " + std::to_string(count);
    if (!why.empty()) text += "\n（" + why + "）";
    return text;
}

// The per-row tests run in a fixed order. Name safety comes first, so an unsafe ID never builds a
// path for present(). An existing file is counted as existing even when the row has no photo.
PhotoExportResult PhotoExporter::run(PhotoRowSource &rows, const fs::path &folder,
                                     const PhotoExportProgress &progress) {
    PhotoExportResult result;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        result.error = "the folder " + folder.string() + " does not exist" + (ec ? ": " + ec.message() : "");
        result.reason = photoExportReason::kNoFolder;
        return result;
    }
    WorkFolder work(folder);
    if (work.path().empty()) {
        result.error = "no work folder can be made in " + folder.string() + ": " + work.error();
        result.reason = photoExportReason::kFolderNotWritable;
        return result;
    }
    // The same three names are reused for every row. They are removed after each row, so one row's
    // leftover can never become the next row's source.
    const fs::path staged = work.path() / "photo";
    const fs::path wlt = work.path() / "zp.wlt";
    const fs::path bmp = work.path() / "zp.bmp";
    try {
        const std::size_t total = rows.count();
        PhotoRow row;
        while (rows.next(row)) {
            ++result.rows;
            PhotoKind kind = photoKindOf(row.photo);
            if (!isSafePhotoName(row.idNumber)) {
                ++result.unsafeName;
            } else if (present(folder / (row.idNumber + ".jpg")) || present(folder / (row.idNumber + ".bmp"))) {
                ++result.existing;
            } else if (kind == PhotoKind::None) {
                ++result.noPhoto;
            } else if (row.photo.size() > kPhotoFileLimit) {
                deskLog().warn("photo of row {} not written: {} bytes, more than a photo file holds", result.rows,
                               row.photo.size());
                ++result.notDecoded;
            } else {
                fs::path source = staged;
                bool ready = false;
                if (kind == PhotoKind::Wlt) {
                    // Clearing zp.bmp first means the is_regular_file test below can only see what
                    // GetBmp wrote for this row.
                    fs::remove(bmp, ec);
                    if (!WriteStringToFile(wlt, row.photo, false)) {
                        ++result.failed;
                    } else if (int rc = decoder_.getBmp(wlt); rc != 1 || !fs::is_regular_file(bmp, ec)) {
                        deskLog().warn("photo of row {} not decoded ({})", result.rows, rc);
                        ++result.notDecoded;
                    } else {
                        source = bmp;
                        ready = true;
                    }
                } else if (WriteStringToFile(staged, row.photo, false)) {
                    ready = true;
                } else {
                    ++result.failed;
                }
                if (ready) {
                    // A JPEG gets ".jpg"; a bitmap and a decoded raw photo both get ".bmp".
                    const fs::path target = folder / (row.idNumber + (kind == PhotoKind::Jpeg ? ".jpg" : ".bmp"));
                    switch (moveNoReplace(source, target)) {
                    case Move::Done: ++result.written; break;
                    case Move::Exists: ++result.existing; break;
                    case Move::Failed: ++result.failed; break;
                    }
                }
                fs::remove(staged, ec);
                fs::remove(wlt, ec);
                fs::remove(bmp, ec);
            }
            // Called after every row, skipped ones included, so the progress reaches total.
            if (progress && !progress(result.rows, total)) {
                result.cancelled = true;
                break;
            }
        }
        // A source stopped from elsewhere ends next() early; this marks the result as cancelled
        // rather than complete.
        if (rows.stopped()) result.cancelled = true;
    } catch (const std::exception &e) {
        result.error = e.what();
        result.reason = photoExportReason::kRowsUnreadable;
    }
    if (result.unsafeName)
        deskLog().warn("photo export skipped {} rows whose ID number is no file name", result.unsafeName);
    return result;
}

} // namespace porvan
