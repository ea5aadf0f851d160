// TShowIDInfoFrm: the card preview window over CardPreview. A borderless,
// stay-on-top tool window without owner (no task bar button), created
// hidden once and shown wherever it was last placed.
//
//   TShowIDInfoFrm preview(renderer, decoder);
//   preview.watchGrid(grid);                    // its moves do not close it
//   preview.logic().showRow = [&](int row) { preview.showHistoryRow(rowOf(row)); };
//   (grid hover) preview.logic().hoverRow(row, rows) / hoverNone()
#pragma once

#include <functional>

#include <QImage>
#include <QPointer>
#include <QWidget>

#include "CardPreview.h"

class QTimer;

namespace porvan {

class SkinImage;
class TImageBtn;
class TImageTitle;

class TShowIDInfoFrm : public QWidget, private PreviewView {
    Q_OBJECT
public:
    // clock: milliseconds for the timers (a steady clock unless a test
    // gives its own).
    TShowIDInfoFrm(CardRenderer &renderer, WltDecoder &decoder, CardPreview::Clock clock = {});
    ~TShowIDInfoFrm() override;

    CardPreview &logic() { return logic_; }

    // showcardphoto: the row's record and photo file, then ShowCard. A row
    // without a photo shows nothing. The work files lie in the program folder.
    void showHistoryRow(const PreviewRow &row);

    // The history grid: pointer moves over it leave the preview alone.
    void watchGrid(QWidget *grid) { grid_ = grid; }

    // The print's messages; the skinned notice and the standard box unless
    // a test puts its own.
    std::function<void(const QString &)> notice;
    std::function<void(const QString &)> warning;

    // What the window shows now (front or back of the drawn card).
    const QImage &renderedCard() const { return renderedCard_; }
    // The timer that runs the logic's poll(): idle unless one is due.
    const QTimer *pollTimer() const { return poll_; }

    TImageTitle *ImageTitle1;
    SkinImage *Image2;
    SkinImage *Image1;
    TImageBtn *sb_Close;
    TImageBtn *sb_ChangeGround;
    TImageBtn *sb_Print;
    SkinImage *i_Nailed;
    TImageBtn *sb_Nailed;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // PreviewView
    bool loadCard(const std::filesystem::path &bmp) override;
    void drawSide(bool front) override;
    void setCardVisible(bool visible) override;
    void showWindow() override;
    void hideWindow() override;
    bool windowVisible() const override;
    void showPin(bool pinned) override;
    void printSent() override;
    void noPrinter() override;
    void pollIn(std::optional<std::int64_t> delayMs) override;

    bool inside(QObject *object, const QWidget *container) const;

    WltDecoder &decoder_;
    CardPreview logic_;
    QImage renderedCard_;
    QPointer<QWidget> grid_;
    QTimer *poll_;
};

// JpegFileToBmp: the picture at path saved as a bitmap at path + ".bmp".
bool JpegFileToBmp(const std::filesystem::path &path);

} // namespace porvan
