// The card preview window with the stand-in card renderer and a clock the
// test moves: showing a row, its sides, the pin, the 3 s timeout, closing on
// activity elsewhere, the grid's hover delay, and the print to PDF.
// Screenshots of both sides go to the test's folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "GbkText.h"
#include "ImageBtn.h"
#include "PhotoExport.h"
#include "ShowIDInfoFrm.h"
#include "SkinArt.h"
#include "SkinImage.h"
#include "WorkFolder.h"
#include "desk/DeskQtTest.h"
#include "uPublic.h"

namespace fs = std::filesystem;
using namespace porvan;

namespace {

const auto *const registered =
    ::testing::AddGlobalTestEnvironment(new porvan::test::DeskQtEnvironment("desk_card_preview_widget_test"));

std::string jpegPhoto() {
    QImage img(102, 126, QImage::Format_RGB32);
    img.fill(QColor(236, 241, 248));
    QPainter p(&img);
    p.setBrush(QColor(210, 170, 130));
    p.drawEllipse(QPoint(51, 50), 25, 32);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "JPG");
    return bytes.toStdString();
}

PreviewRow sampleRow() {
    return {"张三丰", "男", "汉", "1990-03-07", "北京市东城区景山前街4号院紫禁城", "110101199003071234",
            "北京市公安局东城分局", "2015-06-01", "2035-06-01", jpegPhoto()};
}

// The real renderer, counted.
class CountingRenderer : public CardRenderer {
public:
    explicit CountingRenderer(fs::path library) : real(std::move(library)) {}
    int saveCardData2Bmp(const RendererRecord &record, const fs::path &bmp) override {
        ++draws;
        return real.saveCardData2Bmp(record, bmp);
    }
    int printCard(const fs::path &bmp, int left, int top) override { return real.printCard(bmp, left, top); }
    LibraryCardRenderer real;
    int draws = 0;
};

struct NoDecoder : WltDecoder {
    int getBmp(const fs::path &) override { return -1; }
};

struct PreviewFixture : ::testing::Test {
    znt::test::WorkFolder work;
    std::int64_t nowMs = 100000;
    CountingRenderer renderer{PORVAN_DRAWCARD_LIBRARY};
    NoDecoder decoder;
    std::unique_ptr<TShowIDInfoFrm> preview;
    std::vector<QString> notices, warnings;
    QWidget other, grid;

    void SetUp() override {
        setenv(kProgramFolderEnv, work.path().c_str(), 1);
        preview = std::make_unique<TShowIDInfoFrm>(renderer, decoder, [this] { return nowMs; });
        preview->notice = [this](const QString &t) { notices.push_back(t); };
        preview->warning = [this](const QString &t) { warnings.push_back(t); };
        preview->watchGrid(&grid);
        other.resize(100, 100);
        grid.resize(100, 100);
        other.show();
        grid.show();
    }
    void TearDown() override { unsetenv(kProgramFolderEnv); }
    void at(std::int64_t ms) {
        nowMs = ms;
        preview->logic().poll();
    }
    void show() {
        preview->showHistoryRow(sampleRow());
        ASSERT_TRUE(preview->isVisible());
    }
    void moveOver(QWidget *w) {
        QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(w, &move);
    }
};

} // namespace

// The print's own boxes open above the preview, which stays on top: each
// is owned by it (the window manager keeps it over its owner) and stays on
// top itself, the preview pinned or not.
TEST(PreviewBoxes, ThePrintsBoxesOpenAboveTheStayOnTopPreview) {
    // No renderer library: one unloaded by an earlier test leaves Qt's font
    // cache pointing into it, and the boxes measure their texts.
    struct NoRenderer : CardRenderer {
        int saveCardData2Bmp(const RendererRecord &, const fs::path &) override { return 0; }
        int printCard(const fs::path &, int, int) override { return 0; }
    } renderer;
    NoDecoder decoder;
    TShowIDInfoFrm preview(renderer, decoder);
    preview.show();
    struct Seen {
        QString kind;
        QWidget *owner = nullptr;
        bool onTop = false, modal = false;
    };
    for (const bool skinned : {true, false}) {
        Seen seen;
        QTimer::singleShot(0, [&] {
            QWidget *box = QApplication::activeModalWidget();
            if (!box) return;
            seen = {box->metaObject()->className(), box->parentWidget(),
                    box->windowFlags().testFlag(Qt::WindowStaysOnTopHint), box->isModal()};
            box->close();
        });
        if (skinned) preview.notice(QStringLiteral("打印任务已成功发向打印机"));
        else preview.warning(QStringLiteral("未发现打印机，请确保本机的打印机配置正确。"));
        EXPECT_EQ(seen.kind, skinned ? "porvan::TFrm_MessageO" : "QMessageBox");
        EXPECT_EQ(seen.owner, &preview);
        EXPECT_TRUE(seen.onTop);
        EXPECT_TRUE(seen.modal);
    }
}

TEST_F(PreviewFixture, ShowsTheDrawnCardOneSideAtATime) {
    EXPECT_FALSE(preview->isVisible());
    EXPECT_TRUE(preview->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(preview->windowFlags() & Qt::Tool);
    EXPECT_EQ(preview->size(), QSize(338, 234));
    show();
    EXPECT_EQ(renderer.draws, 1);
    EXPECT_TRUE(preview->Image1->isVisible());
    const QImage card = preview->renderedCard();
    ASSERT_FALSE(card.isNull());
    EXPECT_EQ(card.width(), 323);
    EXPECT_EQ(card.height(), 408); // front above back

    const QImage front = preview->Image1->picture().toImage();
    EXPECT_EQ(front.pixel(100, 100), card.pixel(100, 100));
    preview->grab().save(QString::fromStdString((test::artefactFolder() / "card_preview_front.png").string()));
    QTest::mouseClick(preview->sb_ChangeGround, Qt::LeftButton);
    EXPECT_FALSE(preview->logic().frontSide());
    const QImage back = preview->Image1->picture().toImage();
    EXPECT_EQ(back.pixel(100, 100), card.pixel(100, 100 + 204));
    EXPECT_NE(back, front);
    preview->grab().save(QString::fromStdString((test::artefactFolder() / "card_preview_back.png").string()));
    EXPECT_EQ(renderer.draws, 1); // switching sides does not draw again
    // The next row keeps the side chosen.
    preview->showHistoryRow(sampleRow());
    EXPECT_FALSE(preview->logic().frontSide());
    QTest::mouseClick(preview->sb_ChangeGround, Qt::LeftButton);
}

TEST_F(PreviewFixture, ARowWithoutPhotoShowsNothing) {
    PreviewRow row = sampleRow();
    row.photo.clear();
    preview->showHistoryRow(row);
    EXPECT_FALSE(preview->isVisible());
    EXPECT_EQ(renderer.draws, 0);
}

TEST_F(PreviewFixture, ClosesAfterThreeSecondsUnlessPinned) {
    nowMs = 0;
    show();
    at(2999);
    EXPECT_TRUE(preview->isVisible());
    at(3000);
    EXPECT_FALSE(preview->isVisible());

    nowMs = 10000;
    show();
    at(11000);
    QTest::mouseClick(preview->sb_Nailed, Qt::LeftButton);
    EXPECT_TRUE(preview->logic().pinned());
    EXPECT_EQ(preview->i_Nailed->picture().toImage(), skin::picture("PIN1", QSize(18, 18)).toImage());
    at(14000);
    at(60000);
    EXPECT_TRUE(preview->isVisible());
    // Unpinned again: the next tick closes it.
    QTest::mouseClick(preview->sb_Nailed, Qt::LeftButton);
    EXPECT_EQ(preview->i_Nailed->picture().toImage(), skin::picture("PIN0", QSize(18, 18)).toImage());
    at(62999);
    EXPECT_TRUE(preview->isVisible());
    at(63000);
    EXPECT_FALSE(preview->isVisible());
}

TEST_F(PreviewFixture, ActivityElsewhereClosesIt) {
    show();
    moveOver(&grid);
    moveOver(preview->Image1);
    EXPECT_TRUE(preview->isVisible());
    moveOver(&other);
    EXPECT_FALSE(preview->isVisible());

    // Pinned: a move elsewhere leaves it, a click elsewhere closes it.
    show();
    QTest::mouseClick(preview->sb_Nailed, Qt::LeftButton);
    moveOver(&other);
    EXPECT_TRUE(preview->isVisible());
    QTest::mouseClick(preview->Image1, Qt::LeftButton); // its own window
    EXPECT_TRUE(preview->isVisible());
    QTest::mouseClick(&other, Qt::LeftButton);
    EXPECT_FALSE(preview->isVisible());
    EXPECT_TRUE(preview->logic().pinned()); // the pin stays for the next showing

    show();
    QTest::mouseClick(preview->sb_Close, Qt::LeftButton);
    EXPECT_FALSE(preview->isVisible());
}

TEST_F(PreviewFixture, RestingOnAGridRowShowsItAfterTheDelay) {
    std::vector<int> shown;
    preview->logic().showRow = [&](int row) {
        shown.push_back(row);
        preview->showHistoryRow(sampleRow());
    };
    CardPreview &hover = preview->logic();
    nowMs = 0;
    hover.hoverRow(0, 5); // the title row
    hover.hoverRow(6, 5); // below the last row
    at(5000);
    EXPECT_TRUE(shown.empty());

    nowMs = 10000;
    hover.hoverRow(2, 5);
    at(11499);
    EXPECT_TRUE(shown.empty());
    hover.hoverRow(2, 5); // the same row: the delay is not restarted
    at(11500);
    EXPECT_EQ(shown, std::vector<int>{2});
    // Showing: another row at once, the same row not again.
    hover.hoverRow(3, 5);
    hover.hoverRow(3, 5);
    EXPECT_EQ(shown, (std::vector<int>{2, 3}));
    // Leaving the grid cancels a pending row.
    preview->logic().ClosePreview();
    hover.hoverRow(4, 5);
    hover.hoverNone();
    at(20000);
    EXPECT_EQ(shown, (std::vector<int>{2, 3}));
    EXPECT_EQ(hover.hoveredRow(), -1);
}

// An idle preview keeps no timer running (an idle program is not woken for
// it); a pending hover and a shown window each arm it for their own moment.
TEST_F(PreviewFixture, ItsTimerRunsOnlyWhileSomethingIsDue) {
    const QTimer &timer = *preview->pollTimer();
    CardPreview &logic = preview->logic();
    logic.showRow = [&](int) { preview->showHistoryRow(sampleRow()); };
    EXPECT_FALSE(timer.isActive());
    EXPECT_FALSE(logic.nextPoll());

    nowMs = 0;
    logic.hoverRow(2, 5);
    EXPECT_EQ(logic.nextPoll(), kHoverDelayMs);
    ASSERT_TRUE(timer.isActive());
    EXPECT_LE(timer.remainingTime(), kHoverDelayMs);
    logic.hoverNone();
    EXPECT_FALSE(timer.isActive());
    // A tick that comes before its moment sets the timer again.
    logic.hoverRow(4, 5);
    nowMs = kHoverDelayMs - 1;
    logic.poll();
    EXPECT_TRUE(timer.isActive());
    EXPECT_FALSE(preview->isVisible());
    logic.hoverNone();
    nowMs = 0;

    // The hover's moment comes: the real timer polls and the row is shown.
    logic.hoverRow(3, 5);
    nowMs = kHoverDelayMs;
    QTRY_VERIFY_WITH_TIMEOUT(preview->isVisible(), 60000);
    EXPECT_EQ(logic.nextPoll(), kHoverDelayMs + kKeepTimeMs);
    EXPECT_TRUE(timer.isActive());
    // Pinned, the keep timer still ticks while shown (its tick restarts the
    // 3 s once unpinned).
    QTest::mouseClick(preview->sb_Nailed, Qt::LeftButton);
    EXPECT_TRUE(timer.isActive());
    QTest::mouseClick(preview->sb_Nailed, Qt::LeftButton);
    QTest::mouseClick(preview->sb_Close, Qt::LeftButton);
    EXPECT_FALSE(preview->isVisible());
    EXPECT_FALSE(logic.nextPoll());
    EXPECT_FALSE(timer.isActive());
}

TEST_F(PreviewFixture, PrintsTheDrawnCard) {
    show();
    fs::path pdf = work.path() / "card.pdf";
    setenv("DRAWCARD_PRINTER", ("pdf:" + pdf.string()).c_str(), 1);
    QTest::mouseClick(preview->sb_Print, Qt::LeftButton);
    ASSERT_EQ(notices, std::vector<QString>{QStringLiteral("打印任务已成功发向打印机")});
    EXPECT_EQ(ReadFileToString(pdf).substr(0, 5), "%PDF-");
    EXPECT_EQ(preview->logic().renderedPath(), work.path() / "tt.Jpg.bmp");

    setenv("DRAWCARD_PRINTER", "none", 1);
    QTest::mouseClick(preview->sb_Print, Qt::LeftButton);
    EXPECT_EQ(warnings, std::vector<QString>{QStringLiteral("未发现打印机，请确保本机的打印机配置正确。")});
    unsetenv("DRAWCARD_PRINTER");
}

#ifdef PORVAN_STANDIN_DIR
#include "StandInPhoto.h"

// A raw card photo goes through the stand-in decoder onto the card.
TEST_F(PreviewFixture, ARawCardPhotoIsDecodedOntoTheCard) {
    LibraryWltDecoder wlt(fs::path(PORVAN_STANDIN_DIR) / "libwltdec.so");
    TShowIDInfoFrm raw(renderer, wlt, [this] { return nowMs; });
    PreviewRow row = sampleRow();
    row.photo.assign(SIPH_SIZE, '\0');
    siph_make(7, reinterpret_cast<unsigned char *>(row.photo.data()));
    raw.showHistoryRow(row);
    ASSERT_TRUE(raw.isVisible());
    EXPECT_EQ(raw.logic().renderedPath(), work.path() / "tt.bmp");
    // The photo's background colour (palette entry 0) is on the card's photo area.
    const QImage card = raw.renderedCard();
    bool found = false;
    for (int y = 20; y < 200 && !found; ++y)
        for (int x = 200; x < 320 && !found; ++x) found = card.pixelColor(x, y) == QColor(236, 241, 248);
    EXPECT_TRUE(found);
}
#endif
