#include "CardPreview.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "DeskLog.h"
#include "GbkText.h"
#include "PhotoExport.h"
#include "uPublic.h"

namespace porvan {

namespace fs = std::filesystem;

// ---- the renderer's record --------------------------------------------------------

namespace {

// "yyyy-MM-dd" (a time after it is ignored) as yyyymmdd; empty when no date.
std::string packedDate(std::string_view text) {
    std::optional<DateTime> d = parseDate(text.substr(0, 10));
    if (!d || (text.size() > 10 && !parseDateTime(text))) return {};
    std::string s = formatDate(*d);
    return s.substr(0, 4) + s.substr(5, 2) + s.substr(8, 2);
}

} // namespace

RendererRecord rendererRecord(const PreviewRow &row) {
    CardRecord card;
    std::memset(&card, 0, sizeof card);
    setField(card.Name, row.name, true);
    setField(card.Sex, row.sex, true);
    setField(card.Nation, row.nation, true);
    setField(card.Birth, packedDate(row.birth), true);
    setField(card.Address, row.address, true);
    setField(card.IdNumber, row.idNumber, true);
    setField(card.Authority, row.authority, true);
    setField(card.ValidFrom, packedDate(row.validFrom), true);
    std::string validTo = packedDate(row.validTo);
    setField(card.ValidTo, validTo.empty() ? row.validTo : validTo, true);
    RendererRecord record{};
    std::memcpy(record.data(), &card, record.size());
    return record;
}

// ---- the photo file -------------------------------------------------------------------

namespace {

// The work files hold the holder's photo and card: created anew 0600 (what
// was at the name, a planted link included, is removed, not written
// through). A file the decoder or renderer is to write is made here first,
// so that they write into it and it keeps that mode.
bool writeWorkFile(const fs::path &file, std::string_view bytes) {
    return WriteStringToFile(file, bytes, false, kPrivateFileMode);
}

} // namespace

std::optional<fs::path> writePreviewPhoto(std::string_view photo, const fs::path &folder, WltDecoder &decoder,
                                          const JpegToBmp &toBmp) {
    if (photo.empty()) return std::nullopt;
    const fs::path wlt = folder / "tt.wlt", bmp = folder / "tt.bmp", jpeg = folder / "tt.Jpg";
    fs::path jpegBmp = jpeg;
    jpegBmp += ".bmp";
    std::error_code ec;
    // The renderer draws over the photo file: what is left there is the
    // last preview's card, never this row's photo.
    fs::remove(bmp, ec);
    fs::remove(jpegBmp, ec);
    if (photo.size() > kPhotoFileLimit) {
        // Another program's blob, no photo: the card is shown without one.
        deskLog().warn("preview photo not written: {} bytes, more than a photo file holds", photo.size());
        return bmp;
    }
    if (photo.size() == kWltPhotoSize) {
        if (writeWorkFile(wlt, photo) && writeWorkFile(bmp, {})) {
            if (int rc = decoder.getBmp(wlt); rc != 1) {
                deskLog().warn("preview photo not decoded ({})", rc);
                fs::remove(bmp, ec);
            }
        }
        return bmp;
    }
    if (photo.size() <= 20480) {
        if (!writeWorkFile(jpeg, photo) || !writeWorkFile(jpegBmp, {}) || !toBmp || !toBmp(jpeg)) {
            deskLog().warn("preview photo not converted");
            fs::remove(jpegBmp, ec);
        }
        return jpegBmp;
    }
    writeWorkFile(bmp, photo);
    return bmp;
}

// ---- the renderer library ----------------------------------------------------------

LibraryCardRenderer::LibraryCardRenderer() : library_(programFile(DRAWCARDDATA_LIBRARY)) {}
LibraryCardRenderer::LibraryCardRenderer(fs::path library) : library_(std::move(library)) {}

bool LibraryCardRenderer::load() {
    if (tried_) return save_ && print_;
    tried_ = true;
    if (!module_.open(library_)) {
        deskLog().error("card renderer {} not loaded: {}", library_.string(), module_.error());
        return false;
    }
    save_ = module_.entry<SaveCardData2Bmp_fn>("SaveCardData2Bmp");
    print_ = module_.entry<PrintCard_fn>("PrintCard");
    if (!save_ || !print_) deskLog().error("card renderer {} lacks {}", library_.string(), save_ ? "PrintCard" : "SaveCardData2Bmp");
    return save_ && print_;
}

int LibraryCardRenderer::saveCardData2Bmp(const RendererRecord &record, const fs::path &bmp) {
    return load() ? save_(record.data(), bmp.c_str()) : 0;
}

int LibraryCardRenderer::printCard(const fs::path &bmp, int left, int top) {
    return load() ? print_(bmp.c_str(), left, top) : 0;
}

// ---- the preview ----------------------------------------------------------------------

CardPreview::CardPreview(PreviewView &view, CardRenderer &renderer, Clock clock)
    : view_(view), renderer_(renderer), clock_(std::move(clock)) {
    restartKeepTimer(); // runs from creation; it matters to the view once the window is up
}

struct CardPreview::Settle {
    CardPreview &preview;
    ~Settle() { preview.settle(); }
};

void CardPreview::settle() {
    const std::optional<std::int64_t> next = nextPoll();
    if (next == announced_) return;
    announced_ = next;
    if (next) view_.pollIn(std::max<std::int64_t>(0, *next - clock_()));
    else view_.pollIn(std::nullopt);
}

std::optional<std::int64_t> CardPreview::nextPoll() const {
    std::optional<std::int64_t> next = hoverDue_;
    if (keepDue_ && view_.windowVisible() && (!next || *keepDue_ < *next)) next = keepDue_;
    return next;
}

void CardPreview::restartKeepTimer() { keepDue_ = clock_() + kKeepTimeMs; }

void CardPreview::ShowCard(const RendererRecord &record, const fs::path &photo) {
    Settle settle{*this};
    restartKeepTimer();
    view_.setCardVisible(false);
    if (renderer_.saveCardData2Bmp(record, photo) == 0) return;
    view_.loadCard(photo); // a card that does not load keeps the last drawing
    renderedPath_ = photo;
    DrawSide(frontSide_);
    view_.setCardVisible(true);
    restartKeepTimer();
}

void CardPreview::DrawSide(bool front) {
    Settle settle{*this};
    view_.drawSide(front);
    view_.showWindow();
}

void CardPreview::close() { view_.hideWindow(); }

void CardPreview::sb_CloseClick() {
    Settle settle{*this};
    close();
}

void CardPreview::CloseUnlessPinned() {
    Settle settle{*this};
    if (pinned_) return;
    stopKeepTimer();
    close();
}

void CardPreview::ClosePreview() {
    Settle settle{*this};
    stopKeepTimer();
    close();
}

void CardPreview::pressElsewhere() { ClosePreview(); }

void CardPreview::sb_ChangeGroundClick() {
    frontSide_ = !frontSide_;
    DrawSide(frontSide_);
}

void CardPreview::sb_NailedClick() {
    Settle settle{*this};
    restartKeepTimer();
    pinned_ = !pinned_;
    view_.showPin(pinned_);
}

void CardPreview::sb_PrintClick() {
    if (renderer_.printCard(renderedPath_, 50, 50) != 0) view_.printSent();
    else view_.noPrinter();
}

void CardPreview::poll() {
    // The view's timer has run out; it is set again for whatever is due, also
    // when it came early and nothing was.
    announced_.reset();
    Settle settle{*this};
    const std::int64_t now = clock_();
    if (hoverDue_ && now >= *hoverDue_) {
        hoverDue_.reset();
        if (showRow && hoverRow_ > 0) showRow(hoverRow_);
    }
    if (keepDue_ && now >= *keepDue_) {
        // A periodic timer: the next tick one period after this one.
        while (*keepDue_ <= now) *keepDue_ += kKeepTimeMs;
        if (!pinned_ && view_.windowVisible()) close();
    }
}

void CardPreview::hoverRow(int row, int rowCount) {
    Settle settle{*this};
    if (row < 1) {
        hoverNone();
        return;
    }
    if (row > rowCount || row == hoverRow_) return;
    hoverRow_ = row;
    if (view_.windowVisible()) {
        hoverDue_.reset();
        if (showRow) showRow(row);
    } else {
        hoverDue_ = clock_() + kHoverDelayMs;
    }
}

void CardPreview::hoverNone() {
    Settle settle{*this};
    hoverDue_.reset();
    hoverRow_ = -1;
}

void CardPreview::moveElsewhere() {
    if (view_.windowVisible()) CloseUnlessPinned();
    else ClosePreview();
}

} // namespace porvan
