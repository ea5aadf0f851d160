/*
 * Shows a card's rendered picture in a borderless window that stays on top, with buttons to flip,
 * print, pin and close it. The CardPreview logic decides everything and calls back through the
 * private PreviewView overrides here: loadCard, drawSide, showWindow, pollIn and the rest. The
 * buttons only forward their clicks to the logic. An application-wide event filter reports left
 * presses outside the window, and pointer moves outside both the window and the watched grid. A
 * single-shot precise timer runs the logic's poll() only when pollIn asks for it.
 */
#include "ShowIDInfoFrm.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include "Frm_MessageO.h"
#include "ImageBtn.h"
#include "ImageTitle.h"
#include "SkinArt.h"
#include "SkinImage.h"
#include "SkinLayout.h"
#include "uPublic.h"

namespace porvan {

namespace {

// Milliseconds of the steady clock from its own epoch; only differences between two readings mean
// anything, which is all the timer deadlines need.
std::int64_t steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// All three states get the same pixmap, so the button does not change its look on hover or press.
// With an empty picture the button gets no images at all.
TImageBtn *pictureButton(QWidget *parent, const QString &picture, layout::SkinRect where) {
    auto *button = new TImageBtn(parent);
    button->setGeometry(skin::rect(where));
    if (!picture.isEmpty()) {
        QPixmap p = skin::picture(picture, button->size());
        button->setMouseUpImage(p);
        button->setMouseDownImage(p);
        button->setMouseOverImage(p);
        button->setPicture(p);
    }
    return button;
}

} // namespace

// QImage picks the format from the file's content, so any readable picture works, e.g. "photo.jpg"
// is written as "photo.jpg.bmp"; false if either the load or the save fails.
bool JpegFileToBmp(const std::filesystem::path &path) {
    QImage picture;
    if (!picture.load(QString::fromStdString(path.string()))) return false;
    return picture.save(QString::fromStdString(path.string() + ".bmp"), "BMP");
}

// An empty clock falls back to steadyMs, so the logic always gets a callable clock.
TShowIDInfoFrm::TShowIDInfoFrm(CardRenderer &renderer, WltDecoder &decoder, CardPreview::Clock clock)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      decoder_(decoder),
      logic_(*this, renderer, clock ? std::move(clock) : CardPreview::Clock(steadyMs)) {
    setFixedSize(338, 234);
    move(417, 156);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, skin::vclColor(skin::kPreviewVcl));
    setPalette(pal);

    ImageTitle1 = new TImageTitle(this);
    ImageTitle1->setGeometry(skin::rect(layout::kPreviewTitle));
    ImageTitle1->setPicture(skin::picture(QStringLiteral("PREVIEWTITLE"), ImageTitle1->size()));
    Image2 = new SkinImage(this);
    Image2->setGeometry(skin::rect(layout::kPreviewCard));
    Image2->setPicture(skin::picture(QStringLiteral("CARDFRAME"), Image2->size()));
    // Image1 shares Image2's rectangle and is created after it, so the drawn card lies over the
    // frame picture.
    Image1 = new SkinImage(this);
    Image1->setGeometry(skin::rect(layout::kPreviewCard));
    i_Nailed = new SkinImage(this);
    i_Nailed->setGeometry(skin::rect(layout::kPreviewNailed));
    // Needs i_Nailed to exist already; the window starts with the unpinned picture.
    showPin(false);
    // This button has no picture of its own and lies over i_Nailed at the same rectangle; i_Nailed
    // shows the pin state.
    sb_Nailed = pictureButton(this, {}, layout::kPreviewNailed);
    sb_ChangeGround = pictureButton(this, QStringLiteral("PREVTURN"), layout::kPreviewChangeGround);
    sb_Print = pictureButton(this, QStringLiteral("PREVPRINT"), layout::kPreviewPrint);
    sb_Close = pictureButton(this, QStringLiteral("PREVCLOSE"), layout::kPreviewClose);
    sb_Nailed->setToolTip(QStringLiteral("固定"));
    sb_ChangeGround->setToolTip(QStringLiteral("正反面"));
    sb_Print->setToolTip(QStringLiteral("打印"));
    sb_Close->setToolTip(QStringLiteral("关闭"));

    connect(sb_Close, &TImageBtn::clicked, this, [this] { logic_.sb_CloseClick(); });
    connect(sb_ChangeGround, &TImageBtn::clicked, this, [this] { logic_.sb_ChangeGroundClick(); });
    connect(sb_Print, &TImageBtn::clicked, this, [this] { logic_.sb_PrintClick(); });
    connect(sb_Nailed, &TImageBtn::clicked, this, [this] { logic_.sb_NailedClick(); });

    // The print's boxes open over the preview, which stays on top: owned by
    // it and on top themselves, or the window manager keeps them behind it.
    notice = [this](const QString &text) {
        TFrm_MessageO box(this);
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
        box.Lab_Caption->setText(text);
        box.exec();
    };
    warning = [this](const QString &text) {
        QMessageBox box(QMessageBox::Warning, QApplication::applicationName(), text, QMessageBox::Ok, this);
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
        box.exec();
    };

    // Both timers of the preview (TimerKeepTime and the grid's Timer1) are
    // deadlines in the logic; this one wakes the program only when one is due.
    poll_ = new QTimer(this);
    // Single-shot: each pollIn re-arms or stops it, so it never fires on its own again.
    poll_->setSingleShot(true);
    poll_->setTimerType(Qt::PreciseTimer); // a coarse one may come a little early
    connect(poll_, &QTimer::timeout, this, [this] { logic_.poll(); });
    // Hidden and with no hover yet, nothing is due until the logic says so.
    qApp->installEventFilter(this);
}

TShowIDInfoFrm::~TShowIDInfoFrm() { qApp->removeEventFilter(this); }

void TShowIDInfoFrm::showHistoryRow(const PreviewRow &row) {
    // A nullopt photo returns before the logic is touched, so the window keeps whatever it showed.
    std::optional<std::filesystem::path> photo = writePreviewPhoto(row.photo, programFolder(), decoder_, JpegFileToBmp);
    if (!photo) return;
    logic_.ShowCard(rendererRecord(row), *photo);
}

bool TShowIDInfoFrm::loadCard(const std::filesystem::path &bmp) {
    QImage card;
    // On a failed load the previous renderedCard_ stays and false goes back to the logic.
    if (!card.load(QString::fromStdString(bmp.string()))) return false;
    renderedCard_ = card;
    return true;
}

// The rendered card holds both sides stacked, front above and back below; the back is drawn
// shifted up by half the height (e.g. y = -300 for a 600-high image). With nothing loaded the
// canvas stays transparent.
void TShowIDInfoFrm::drawSide(bool front) {
    QPixmap canvas(Image1->size());
    canvas.fill(Qt::transparent);
    if (!renderedCard_.isNull()) {
        QPainter p(&canvas);
        p.drawImage(QPoint(0, front ? 0 : -(renderedCard_.height() / 2)), renderedCard_);
    }
    Image1->setPicture(canvas);
}

void TShowIDInfoFrm::setCardVisible(bool visible) { Image1->setVisible(visible); }

void TShowIDInfoFrm::showWindow() {
    // raise() after show() puts an already visible window back above the others.
    show();
    raise();
}

void TShowIDInfoFrm::hideWindow() { hide(); }

bool TShowIDInfoFrm::windowVisible() const { return isVisible(); }

void TShowIDInfoFrm::showPin(bool pinned) {
    i_Nailed->setPicture(skin::picture(pinned ? QStringLiteral("PIN1") : QStringLiteral("PIN0"), i_Nailed->size()));
}

void TShowIDInfoFrm::printSent() { notice(QStringLiteral("打印任务已成功发向打印机")); }

void TShowIDInfoFrm::pollIn(std::optional<std::int64_t> delayMs) {
    // nullopt stops the timer. QTimer takes an int, so the delay is clamped: 3000000000 ms becomes
    // 2147483647.
    if (!delayMs) poll_->stop();
    else poll_->start(static_cast<int>(std::min<std::int64_t>(*delayMs, std::numeric_limits<int>::max())));
}

void TShowIDInfoFrm::noPrinter() { warning(QStringLiteral("未发现打印机，请确保本机的打印机配置正确。")); }

// Walks the parent chain from object up to its top-level widget; a non-widget object or a null
// container (a destroyed grid in grid_) is never inside.
bool TShowIDInfoFrm::inside(QObject *object, const QWidget *container) const {
    if (!container) return false;
    for (auto *w = qobject_cast<QWidget *>(object); w; w = w->parentWidget())
        if (w == container) return true;
    return false;
}

// Always returns false, so every event still reaches its target; the filter only watches.
bool TShowIDInfoFrm::eventFilter(QObject *watched, QEvent *event) {
    // Only widgets: the same press also reaches their windows.
    if (!watched->isWidgetType()) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // Only a left press outside this window counts; presses on its own buttons never reach
        // pressElsewhere.
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton && !inside(watched, this))
            logic_.pressElsewhere();
        break;
    case QEvent::MouseMove:
    case QEvent::Enter:
        if (!inside(watched, this) && !inside(watched, grid_)) logic_.moveElsewhere();
        break;
    default: break;
    }
    return false;
}

} // namespace porvan
