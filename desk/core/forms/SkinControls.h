// What the skinned forms and image controls do with the pointer, in plain
// C++: the drag that moves a borderless form, the picture an image button
// shows, and the look of a box's close image. The Qt widgets only feed
// their mouse events in and show the result.
#pragma once

#include <optional>

namespace porvan {

struct SkinPoint {
    int x = 0, y = 0;
    friend bool operator==(const SkinPoint &, const SkinPoint &) = default;
};

// A borderless form dragged by its client area or its title image: the
// point pressed stays under the pointer.
class FormDrag {
public:
    // Left button pressed at pos (form or control coordinates).
    void press(SkinPoint pos) {
        dragging_ = true;
        origin_ = pos;
    }
    // The form's new top-left corner for the pointer's screen position, or
    // nothing when no drag is going on.
    std::optional<SkinPoint> move(SkinPoint screen) const {
        if (!dragging_) return std::nullopt;
        return SkinPoint{screen.x - origin_.x, screen.y - origin_.y};
    }
    void release() { dragging_ = false; }
    bool dragging() const { return dragging_; }
    SkinPoint origin() const { return origin_; }

private:
    bool dragging_ = false;
    SkinPoint origin_;
};

enum class PointerEvent { Enter, Leave, Press, Release };

// TImageBtn's stored pictures; DisableImage is kept but never shown.
enum class ImageBtnPicture { MouseUp, MouseDown, MouseOver };

// The picture an image button takes after a pointer event; a disabled
// button keeps the one it shows.
constexpr std::optional<ImageBtnPicture> imageBtnPictureAfter(PointerEvent event, bool enabled) {
    if (!enabled) return std::nullopt;
    switch (event) {
    case PointerEvent::Enter: return ImageBtnPicture::MouseOver;
    case PointerEvent::Leave: return ImageBtnPicture::MouseUp;
    case PointerEvent::Press: return ImageBtnPicture::MouseDown;
    case PointerEvent::Release: return ImageBtnPicture::MouseUp;
    }
    return std::nullopt;
}

// The three close-image pictures of the boxes.
enum class CloseLook { Normal, Over, Down }; // CLOSEBTNN, CLOSEBTNO, CLOSEBTND

enum class ClosePointer { Press, Move, Release, MoveOverBackground };

constexpr CloseLook closeLookAfter(ClosePointer event) {
    switch (event) {
    case ClosePointer::Press: return CloseLook::Down;
    case ClosePointer::Move: return CloseLook::Over;
    case ClosePointer::Release:
    case ClosePointer::MoveOverBackground: return CloseLook::Normal;
    }
    return CloseLook::Normal;
}

} // namespace porvan
