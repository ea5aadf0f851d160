// A turning picture (the read page's GIFImage): an SVG whose rotations
// (animateTransform type="rotate") are drawn once into one pixmap per frame
// of a cycle, then shown in turn. The animated SVG would be painted afresh
// at every frame, all day long on an idle desk.
#pragma once

#include <QElapsedTimer>
#include <QPixmap>
#include <QString>
#include <QTimer>
#include <QVector>
#include <QWidget>

namespace porvan {

class SpinnerImage : public QWidget {
    Q_OBJECT
public:
    SpinnerImage(const QString &svgPath, int framesPerSecond, QWidget *parent = nullptr);

    // Turning shows the frames at the picture's own pace; stopped, the
    // picture stands at the frame it had.
    void setTurning(bool turning);
    bool turning() const { return turning_; }

    // What lies under the picture, at its size: the frames are drawn over
    // it and the widget paints every pixel, so a frame repaints only itself,
    // not the form behind it. None (the default) leaves it transparent.
    void setBackdrop(const QPixmap &under);

    // The frames of one cycle, drawn on first need at the widget's size.
    const QVector<QPixmap> &frames();
    int currentFrame() const { return current_; }

    // The SVG text with every rotation frozen at `seconds` into its cycle
    // (an animation-free picture of that moment), and the length of the
    // longest cycle (0 when nothing turns).
    static QByteArray frozenAt(const QByteArray &svg, double seconds);
    static double cycleSeconds(const QByteArray &svg);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void tick();
    void runTimer();

    QByteArray svg_;
    int fps_;
    QPixmap backdrop_;
    QVector<QPixmap> frames_;
    int current_ = 0;
    bool turning_ = false;
    QTimer timer_{this}; // a child: what wakes the window can be found
    QElapsedTimer since_; // since turning began at startFrame_
    int startFrame_ = 0;
};

} // namespace porvan
