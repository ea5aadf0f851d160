// The card preview's logic (TShowIDInfoFrm without its widgets): a history
// row drawn as a card by the card renderer, shown one side at a time; it
// closes 3 s after it was shown unless pinned, and on a click or a pointer
// move elsewhere. Also the hover over the history grid that shows the row
// the pointer rests on (1500 ms, or at once while the preview is up).
//
// Plain C++: the window is a PreviewView, time comes from an injectable
// millisecond clock, and the owner calls poll() when the view is told a
// timer is due (tests after moving their clock). An idle preview has no
// timer due, so an idle program is not woken for it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "CardRecord.h"
#include "CardSdkApi.h"
#include "SharedLibrary.h"

namespace porvan {

class WltDecoder;

// The 304-byte text record the renderer takes.
using RendererRecord = std::array<char, kCardTextRecordSize>;

// A history row's columns as the preview reads them (UTF-8, dates as
// stored: "yyyy-MM-dd", possibly with a time after them).
struct PreviewRow {
    std::string name, sex, nation, birth, address, idNumber, authority, validFrom, validTo;
    std::string photo; // 照片信息
};

// The record for the renderer: each text as GBK cut at a character boundary
// to its field's width less one (so it stays zero-terminated), the dates
// as yyyymmdd; 截止有效期 as stored when it is no date ("长期").
RendererRecord rendererRecord(const PreviewRow &row);

// Writes the row's photo as the picture file the renderer draws from, into
// folder: a raw card photo (1024 bytes) decoded to "tt.bmp", up to 20480
// bytes a JPEG "tt.Jpg" converted by toBmp to "tt.Jpg.bmp", larger ones
// taken as a bitmap "tt.bmp", none beyond kPhotoFileLimit (the path of a
// photo that is not there). Nothing for an empty photo (no preview). The
// previous preview's files go first, so a failed step leaves the photo
// area empty instead of showing another holder's photo.
using JpegToBmp = std::function<bool(const std::filesystem::path &jpeg)>;
std::optional<std::filesystem::path> writePreviewPhoto(std::string_view photo, const std::filesystem::path &folder,
                                                       WltDecoder &decoder, const JpegToBmp &toBmp);

// The card renderer (libDrawCardData.so; its entry points in CardSdkApi.h).
class CardRenderer {
public:
    virtual ~CardRenderer() = default;
    // Draws the card over the photo file; non-zero on success.
    virtual int saveCardData2Bmp(const RendererRecord &record, const std::filesystem::path &bmp) = 0;
    // Prints the drawn card; non-zero = sent, zero = no printer.
    virtual int printCard(const std::filesystem::path &bmp, int left, int top) = 0;
};

// libDrawCardData.so in the program folder, loaded on first use; a library
// that cannot be loaded draws and prints nothing.
class LibraryCardRenderer : public CardRenderer {
public:
    LibraryCardRenderer();
    explicit LibraryCardRenderer(std::filesystem::path library);
    LibraryCardRenderer(const LibraryCardRenderer &) = delete;
    LibraryCardRenderer &operator=(const LibraryCardRenderer &) = delete;
    int saveCardData2Bmp(const RendererRecord &record, const std::filesystem::path &bmp) override;
    int printCard(const std::filesystem::path &bmp, int left, int top) override;

private:
    bool load();
    std::filesystem::path library_;
    SharedLibrary module_;
    SaveCardData2Bmp_fn save_ = nullptr;
    PrintCard_fn print_ = nullptr;
    bool tried_ = false;
};

// What the preview window does for the logic.
class PreviewView {
public:
    virtual ~PreviewView() = default;
    // Loads the drawn card from the file; false when it does not load.
    virtual bool loadCard(const std::filesystem::path &bmp) = 0;
    // Shows the front (upper half) or the back (lower half).
    virtual void drawSide(bool front) = 0;
    virtual void setCardVisible(bool visible) = 0;
    // Shows the window and brings it to the front / hides it.
    virtual void showWindow() = 0;
    virtual void hideWindow() = 0;
    virtual bool windowVisible() const = 0;
    virtual void showPin(bool pinned) = 0;
    // The print's outcome: the skinned notice when sent, the plain box when
    // there is no printer.
    virtual void printSent() = 0;
    virtual void noPrinter() = 0;
    // poll() has work in delayMs (0: now), or none (nullopt) until the
    // logic says otherwise.
    virtual void pollIn(std::optional<std::int64_t> delayMs) = 0;
};

inline constexpr std::int64_t kKeepTimeMs = 3000;  // TimerKeepTime
inline constexpr std::int64_t kHoverDelayMs = 1500; // the main form's Timer1

class CardPreview {
public:
    using Clock = std::function<std::int64_t()>; // milliseconds, never going back
    CardPreview(PreviewView &view, CardRenderer &renderer, Clock clock);

    bool pinned() const { return pinned_; }
    bool frontSide() const { return frontSide_; }
    const std::filesystem::path &renderedPath() const { return renderedPath_; }

    // Draws the record over the photo file and shows it; nothing is shown
    // when the renderer fails.
    void ShowCard(const RendererRecord &record, const std::filesystem::path &photo);
    void DrawSide(bool front);
    void CloseUnlessPinned();
    void ClosePreview();

    void sb_CloseClick();
    void sb_ChangeGroundClick();
    void sb_NailedClick();
    void sb_PrintClick();

    // Runs the timers that are due.
    void poll();
    // When poll() next has work: the hover's delay, and the keep timer's
    // tick while the window is up (hidden, its ticks change nothing).
    std::optional<std::int64_t> nextPoll() const;

    // ---- the history grid's hover ----
    // Shows a row of the page (the history page fills the preview).
    std::function<void(int row)> showRow;
    // The pointer is over data row `row` (1-based) of the page; rows beyond
    // rowCount and the row already under it change nothing.
    void hoverRow(int row, int rowCount);
    // The pointer left the grid, or is over the title row or the preview.
    void hoverNone();
    int hoveredRow() const { return hoverRow_; }
    bool hoverPending() const { return hoverDue_.has_value(); }

    // ---- activity elsewhere in the program ----
    // A left-button press on any window but the preview.
    void pressElsewhere();
    // A pointer move over a window other than the grid and the preview.
    void moveElsewhere();

private:
    struct Settle; // tells the view the next poll when a call returns
    void settle();
    void close();
    void restartKeepTimer();
    void stopKeepTimer() { keepDue_.reset(); }

    PreviewView &view_;
    CardRenderer &renderer_;
    Clock clock_;
    bool pinned_ = false;
    bool frontSide_ = true;
    std::filesystem::path renderedPath_;
    std::optional<std::int64_t> keepDue_;  // TimerKeepTime's next tick
    std::optional<std::int64_t> hoverDue_; // Timer1
    int hoverRow_ = -1;
    std::optional<std::int64_t> announced_; // the due time the view was told
};

} // namespace porvan
