/*
 * Turns a fixed-size frameless dialog into a box that drags from anywhere. It filters mouse events
 * from itself and, from each showing on, from all its children into drag_: a left press records
 * the point, and later moves place the form at the corner drag_ returns. At each showing the
 * caption is fitted, and the form grows by the caption's extra height. Controls below the caption
 * move down and the background picture stretches, then the form is centred on its owner and the
 * default button takes the focus.
 */
#include "SkinnedForm.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "BoxCaption.h"
#include "SkinArt.h"
#include "SkinImage.h"

namespace porvan {

SkinnedForm::SkinnedForm(QWidget *owner, QSize clientSize)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint), design_(clientSize) {
    setFixedSize(clientSize);
    // Only the form itself can be watched here; its children are added at each showing, once they
    // exist.
    installEventFilter(this);
}

void SkinnedForm::bindCloseImage(SkinImage *close, SkinImage *background) {
    background_ = background;
    backgroundDesign_ = background->picture();
    // Each connection keeps its own copy of this lambda, so it captures only the close pointer and
    // none of this call's locals.
    const auto look = [close](ClosePointer event) {
        switch (closeLookAfter(event)) {
        case CloseLook::Normal: close->setPicture(skin::picture(QStringLiteral("CLOSEBTNN"), close->size())); break;
        case CloseLook::Over: close->setPicture(skin::picture(QStringLiteral("CLOSEBTNO"), close->size())); break;
        case CloseLook::Down: close->setPicture(skin::picture(QStringLiteral("CLOSEBTND"), close->size())); break;
        }
    };
    close->setMouseTracking(true);
    background->setMouseTracking(true);
    // Gives the close image its first picture, as after a release, before any pointer event has
    // arrived.
    look(ClosePointer::Release);
    connect(close, &SkinImage::mousePressed, this, [look] { look(ClosePointer::Press); });
    connect(close, &SkinImage::mouseMoved, this, [look] { look(ClosePointer::Move); });
    connect(close, &SkinImage::mouseReleased, this, [look] { look(ClosePointer::Release); });
    connect(background, &SkinImage::mouseMoved, this, [look] { look(ClosePointer::MoveOverBackground); });
}

namespace {
void paintOverBackground(QLabel *label, const QFont &font, const QColor &colour) {
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    // Presses and moves over the label reach what lies beneath it, so text never blocks a drag.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Room for a single line: the box's width less this on either side.
constexpr int kCaptionMargin = 8;
} // namespace

BoxCaption *SkinnedForm::addCaption(const QRect &column, const QFont &font, const QColor &colour) {
    // The bounds a single line may use: on a 300-pixel-wide form, 8 and 292.
    caption_ = new BoxCaption(this, column, kCaptionMargin, width() - kCaptionMargin);
    paintOverBackground(caption_, font, colour);
    return caption_;
}

QLabel *SkinnedForm::addLabel(const QString &text, const QRect &geometry, const QFont &font, const QColor &colour) {
    auto *label = new QLabel(this);
    paintOverBackground(label, font, colour);
    label->setText(text);
    label->setGeometry(geometry);
    return label;
}

void SkinnedForm::showEvent(QShowEvent *event) {
    // The pointer drags the form from every control on it.
    for (QWidget *child : findChildren<QWidget *>()) child->installEventFilter(this);
    // Each showing starts with no press pending, so a drag cannot carry over from an earlier one.
    drag_.release();
    if (caption_) {
        caption_->fit();
        growBy(caption_->extraHeight());
    }
    // Centred after growing, so the final height is the one that gets centred.
    centreOnOwner();
    QDialog::showEvent(event);
    if (default_) default_->setFocus(Qt::OtherFocusReason);
}

namespace {

// The picture with its row `row` repeated extra times: the rows above stay,
// those below move down.
QPixmap stretchedAt(const QPixmap &picture, int row, int extra) {
    const qreal dpr = picture.devicePixelRatio();
    const int w = qRound(picture.width() / dpr), h = qRound(picture.height() / dpr);
    QPixmap out(QSize(w, h + extra) * dpr);
    out.setDevicePixelRatio(dpr);
    out.fill(Qt::transparent);
    QPainter p(&out);
    const auto source = [&](int y, int height) { return QRectF(0, y * dpr, w * dpr, height * dpr); };
    p.drawPixmap(QRectF(0, 0, w, row), picture, source(0, row));
    // The source row is drawn stretched over extra rows. For example, a 200x100 picture at ratio 2
    // with row 40 and extra 30 becomes 130 tall: rows 0-39 stay, row 40 fills 40-69, and rows
    // 40-99 land at 70-129.
    p.drawPixmap(QRectF(0, row, w, extra), picture, source(row, 1));
    p.drawPixmap(QRectF(0, row + extra, w, h - row), picture, source(row, h - row));
    return out;
}

} // namespace

void SkinnedForm::growBy(int extra) {
    // An unchanged height does nothing, so repeat showings never move the controls twice.
    if (extra == grown_) return;
    const int delta = extra - grown_;
    const QRect column = caption_->column();
    // The first row below the caption in the current layout. With a column at y 40, height 20,
    // bottom() is 59, so below is 60; once grown by 20, the moved controls start at 80.
    const int below = column.bottom() + 1 + grown_;
    for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (child != background_ && child != caption_ && child->y() >= below) child->move(child->x(), child->y() + delta);
    grown_ = extra;
    setFixedSize(design_.width(), design_.height() + extra);
    if (background_) {
        // Each stretch starts from the unstretched backgroundDesign_, never from an already
        // stretched picture.
        background_->resize(size());
        // The row through the caption's middle: the text's panel grows.
        background_->setPicture(extra ? stretchedAt(backgroundDesign_, column.center().y(), extra) : backgroundDesign_);
    }
}

void SkinnedForm::centreOnOwner() {
    QRect area;
    if (QWidget *owner = parentWidget()) {
        QWidget *form = owner->window();
        // The owner's top-level window in screen coordinates, which is what move() takes for this
        // top-level form.
        area = QRect(form->mapToGlobal(QPoint(0, 0)), form->size());
    } else if (QScreen *screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    // With neither owner nor screen the form stays where it is. For example, area 100,100 800x600
    // and form 300x200 give 350,300.
    if (area.isValid())
        move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 2);
}

bool SkinnedForm::eventFilter(QObject *watched, QEvent *event) {
    auto *widget = qobject_cast<QWidget *>(watched);
    // Events of any other object go to the base filter untouched.
    if (!widget || (widget != this && !isAncestorOf(widget))) return QDialog::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            // The press point in form coordinates, whichever child received it.
            const QPoint pos = widget->mapTo(this, mouse->position().toPoint());
            drag_.press({pos.x(), pos.y()});
        }
        break;
    }
    case QEvent::MouseMove: {
        const QPoint screen = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
        // Moves only when drag_ yields a corner that differs from the form's current position.
        if (const auto corner = drag_.move({screen.x(), screen.y()}); corner && pos() != QPoint(corner->x, corner->y))
            move(corner->x, corner->y);
        break;
    }
    case QEvent::MouseButtonRelease:
        // Only a left release ends the drag, matching the left press that began it.
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) drag_.release();
        break;
    default: break;
    }
    // Every pointer event still goes on to its control.
    return false;
}

} // namespace porvan
