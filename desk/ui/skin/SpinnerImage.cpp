#include "SpinnerImage.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cmath>

namespace porvan {
namespace {

// An SVG clock value ("1.4s", "250ms", "2"), in seconds; 0 when unreadable.
double clockSeconds(QStringView text) {
    text = text.trimmed();
    double scale = 1;
    if (text.endsWith(u"ms")) {
        scale = 0.001;
        text.chop(2);
    } else if (text.endsWith(u"s")) {
        text.chop(1);
    }
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok && v > 0 ? v * scale : 0;
}

bool isRotation(const QXmlStreamReader &xml) {
    return xml.name() == u"animateTransform" && xml.attributes().value(QLatin1String("type")) == u"rotate";
}

} // namespace

double SpinnerImage::cycleSeconds(const QByteArray &svg) {
    double longest = 0;
    QXmlStreamReader xml(svg);
    xml.setNamespaceProcessing(false);
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::StartElement && isRotation(xml))
            longest = std::max(longest, clockSeconds(xml.attributes().value(QLatin1String("dur"))));
    return longest;
}

QByteArray SpinnerImage::frozenAt(const QByteArray &svg, double seconds) {
    // First the rotations: the element each one turns (its parent, by the
    // order of start tags) and its "angle cx cy" at that moment; the angle
    // grows evenly from `from` to `to` over the cycle.
    QHash<int, QString> turned;
    {
        QXmlStreamReader xml(svg);
        xml.setNamespaceProcessing(false);
        QVector<int> open;
        int elements = 0;
        while (!xml.atEnd()) {
            const auto token = xml.readNext();
            if (token == QXmlStreamReader::EndElement && !open.isEmpty()) open.pop_back();
            if (token != QXmlStreamReader::StartElement) continue;
            if (isRotation(xml) && !open.isEmpty()) {
                const QXmlStreamAttributes attributes = xml.attributes();
                QStringList from = attributes.value(QLatin1String("from")).toString().split(u' ', Qt::SkipEmptyParts);
                const QStringList to = attributes.value(QLatin1String("to")).toString().split(u' ', Qt::SkipEmptyParts);
                const double dur = clockSeconds(attributes.value(QLatin1String("dur")));
                if (!from.isEmpty() && !to.isEmpty() && dur > 0) {
                    const double a = from[0].toDouble(), b = to[0].toDouble();
                    from[0] = QString::number(a + (b - a) * std::fmod(seconds, dur) / dur, 'g', 10);
                    turned[open.back()] = QStringLiteral("rotate(%1)").arg(from.join(u' '));
                }
            }
            open.push_back(elements++);
        }
    }
    // Then the same text with each turned element's transform set to its
    // rotation (an animation replaces the transform) and the rotations left
    // out: a still picture, whatever the renderer's clock says.
    QByteArray out;
    QXmlStreamReader xml(svg);
    xml.setNamespaceProcessing(false); // names and xmlns as written
    QXmlStreamWriter writer(&out);
    int elements = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.tokenType() != QXmlStreamReader::StartElement) {
            writer.writeCurrentToken(xml);
            continue;
        }
        const int element = elements++;
        if (isRotation(xml)) {
            xml.skipCurrentElement();
            continue;
        }
        const auto rotation = turned.constFind(element);
        if (rotation == turned.constEnd()) {
            writer.writeCurrentToken(xml);
            continue;
        }
        writer.writeStartElement(xml.qualifiedName().toString());
        for (const QXmlStreamAttribute &attribute : xml.attributes())
            if (attribute.qualifiedName() != u"transform") writer.writeAttribute(attribute);
        writer.writeAttribute(QStringLiteral("transform"), *rotation);
    }
    return out;
}

SpinnerImage::SpinnerImage(const QString &svgPath, int framesPerSecond, QWidget *parent)
    : QWidget(parent), fps_(std::max(framesPerSecond, 1)) {
    QFile file(svgPath);
    if (file.open(QIODevice::ReadOnly)) svg_ = file.readAll();
    timer_.setInterval(1000 / fps_);
    connect(&timer_, &QTimer::timeout, this, &SpinnerImage::tick);
}

const QVector<QPixmap> &SpinnerImage::frames() {
    if (!frames_.isEmpty() || size().isEmpty()) return frames_;
    const int count = std::max(1, static_cast<int>(std::lround(cycleSeconds(svg_) * fps_)));
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    for (int i = 0; i < count; ++i) {
        QSvgRenderer renderer(frozenAt(svg_, static_cast<double>(i) / fps_));
        renderer.setAspectRatioMode(Qt::KeepAspectRatio);
        // Over a backdrop the frame has no alpha channel: shown, it is copied,
        // not blended.
        QImage frame(size() * ratio, backdrop_.isNull() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        frame.setDevicePixelRatio(ratio);
        frame.fill(Qt::transparent);
        QPainter painter(&frame);
        if (!backdrop_.isNull()) painter.drawPixmap(QRect(QPoint(0, 0), size()), backdrop_);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size())));
        painter.end();
        frames_.push_back(QPixmap::fromImage(frame));
    }
    current_ %= static_cast<int>(frames_.size());
    return frames_;
}

void SpinnerImage::setBackdrop(const QPixmap &under) {
    backdrop_ = under;
    setAttribute(Qt::WA_OpaquePaintEvent, !backdrop_.isNull());
    frames_.clear();
    update();
}

void SpinnerImage::setTurning(bool turning) {
    if (turning == turning_) return;
    turning_ = turning;
    if (turning_) frames(); // drawn before the first turn
    runTimer();
}

void SpinnerImage::runTimer() {
    if (turning_ && isVisible() && frames().size() > 1) {
        if (!timer_.isActive()) {
            startFrame_ = current_;
            since_.start();
            timer_.start();
        }
    } else {
        timer_.stop();
    }
}

void SpinnerImage::tick() {
    const auto &all = frames();
    if (all.size() < 2) return;
    // The frame follows the clock, not the ticks: a late tick skips ahead.
    const qint64 passed = since_.elapsed() * fps_ / 1000;
    const int next = static_cast<int>((startFrame_ + passed) % all.size());
    if (next == current_) return;
    current_ = next;
    // Painted now, not through a posted update: one wake-up a frame, not two.
    repaint();
}

void SpinnerImage::paintEvent(QPaintEvent *) {
    const auto &all = frames();
    if (all.isEmpty()) return;
    QPainter painter(this);
    painter.drawPixmap(0, 0, all[current_]);
}

void SpinnerImage::resizeEvent(QResizeEvent *event) {
    frames_.clear(); // drawn again at the new size
    QWidget::resizeEvent(event);
}

void SpinnerImage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    runTimer();
}

void SpinnerImage::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    runTimer();
}

} // namespace porvan
