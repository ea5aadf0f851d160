// The skinned boxes, the image controls and the window shape, offscreen:
// the boxes' answers, the drag, the pictures per pointer state, the mask,
// and screenshots of the boxes for a person to look at.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <span>
#include <string>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QFile>

#include "AboutBox.h"
#include "DeskFont.h"
#include "Frm_MessageO.h"
#include "Frm_MessageT.h"
#include "ImageBtn.h"
#include "ImageTitle.h"
#include "QtTranslation.h"
#include "ShapeWindow.h"
#include "SkinArt.h"
#include "SkinImage.h"
#include "SpeedButton.h"
#include "SpinnerImage.h"
#include "desk/DeskQtTest.h"

using namespace porvan;

namespace {

// Registers the shared Qt test environment at static initialisation, before any test runs; the
// pointer is kept only so the call is made.
const auto *const registered =
    ::testing::AddGlobalTestEnvironment(new porvan::test::DeskQtEnvironment("desk_skin_widget_test"));

// Returns the centre in the widget's own coordinates, which is the kind of point the QTest mouse
// functions take.
QPoint centre(QWidget *w) { return w->rect().center(); }

// Runs the box modally; act runs once it is up. A box that stays open is
// closed after five seconds so that the test ends.
void runModal(QDialog &box, std::function<void()> act) {
    // The zero-delay timer fires only once exec() has started the modal loop. act is skipped if
    // the box never becomes visible within five seconds.
    QTimer::singleShot(0, &box, [&box, act] {
        if (QTest::qWaitFor([&box] { return box.isVisible(); }, 5000)) act();
    });
    QTimer::singleShot(5000, &box, [&box] { box.reject(); });
    // exec() blocks until the box is accepted, rejected or closed, either by act or by the
    // five-second timer.
    box.exec();
}

// Sends a move event synchronously with a global point the test chooses freely. A drag can then
// move the pointer globally while the local point stays the same.
void sendMove(QWidget *target, QPoint local, QPoint global, Qt::MouseButtons buttons) {
    QMouseEvent move(QEvent::MouseMove, QPointF(local), QPointF(global), Qt::NoButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
}

// A null first picture never matches. Both pictures are converted to ARGB32, so only their size
// and pixels decide the comparison, not their stored formats.
bool samePicture(const QPixmap &a, const QPixmap &b) {
    return !a.isNull() && a.toImage().convertToFormat(QImage::Format_ARGB32) ==
                              b.toImage().convertToFormat(QImage::Format_ARGB32);
}

// The named skin picture at the close image's current size, which is the size the image is
// expected to show.
QPixmap closePicture(const char *name, QWidget *close) { return skin::picture(QString::fromLatin1(name), close->size()); }

// Grabs the widget's rendered pixels into the artefact folder. A failure is reported without
// stopping the test.
void saveShot(QWidget &widget, const char *file) {
    const QImage shot = widget.grab().toImage();
    EXPECT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QString::fromStdString((porvan::test::artefactFolder() / file).string())));
}

// ---- message boxes -------------------------------------------------------------

struct AnswerCase {
    const char *name;
    std::function<void(TFrm_MessageT &)> leave;
    // The cases expect 1 when the box is left by OK and 2 for every other way out.
    std::int32_t answer;
};

TEST(DeskMessageT, AnswerSaysHowTheBoxWasLeft) {
    const AnswerCase cases[] = {
        {"OK", [](TFrm_MessageT &b) { QTest::mouseClick(b.SB_OK, Qt::LeftButton, {}, centre(b.SB_OK)); }, 1},
        {"Cancel", [](TFrm_MessageT &b) { QTest::mouseClick(b.SB_Cancel, Qt::LeftButton, {}, centre(b.SB_Cancel)); }, 2},
        {"close image",
         [](TFrm_MessageT &b) {
             // Press and release are sent separately onto the close image, the same way the
             // DeskMessageO and look tests do it.
             QTest::mousePress(b.I_close, Qt::LeftButton, {}, centre(b.I_close));
             QTest::mouseRelease(b.I_close, Qt::LeftButton, {}, centre(b.I_close));
         },
         2},
        {"Escape", [](TFrm_MessageT &b) { QTest::keyClick(&b, Qt::Key_Escape); }, 2},
        {"system close", [](TFrm_MessageT &b) { b.close(); }, 2},
        // The keyboard: the box opens on Cancel, its default answer.
        {"Enter on the default", [](TFrm_MessageT &b) { QTest::keyClick(b.focusWidget(), Qt::Key_Return); }, 2},
        {"Tab to OK and Enter",
         [](TFrm_MessageT &b) {
             // Tab from Cancel must land on OK before Enter answers.
             QTest::keyClick(b.focusWidget(), Qt::Key_Tab);
             EXPECT_EQ(b.focusWidget(), b.SB_OK);
             QTest::keyClick(b.focusWidget(), Qt::Key_Enter);
         },
         1},
        {"Tab to OK and Space",
         [](TFrm_MessageT &b) {
             // Backtab from Cancel also reaches OK: with two buttons, either direction gets to the
             // other one.
             QTest::keyClick(b.focusWidget(), Qt::Key_Backtab);
             QTest::keyClick(b.focusWidget(), Qt::Key_Space);
         },
         1},
    };
    // One box serves every case, so each case also checks that state does not carry over from the
    // one before.
    TFrm_MessageT box;
    for (const AnswerCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each showing after an OK starts unanswered again.
        box.Answer = TFrm_MessageT::kAnswerOk;
        box.Lab_Caption->setText(QStringLiteral("  是否确定退出?"));
        runModal(box, [&] {
            // The focus starts on Cancel at every showing, even after an earlier case tabbed to
            // OK.
            EXPECT_EQ(box.focusWidget(), box.SB_Cancel);
            c.leave(box);
        });
        EXPECT_FALSE(box.isVisible());
        EXPECT_EQ(box.Answer, c.answer);
        // The modal result carries no answer.
        EXPECT_EQ(box.result(), QDialog::Rejected);
    }
}

// way 0 clicks OK, 1 presses and releases the close image, 2 presses Return and 3 presses Escape.
TEST(DeskMessageO, OkEnterEscapeAndCloseImageCloseTheBox) {
    TFrm_MessageO box;
    for (int way = 0; way < 4; ++way) {
        box.Lab_Caption->setText(QStringLiteral("参数配置修改成功."));
        bool closed = false;
        runModal(box, [&] {
            EXPECT_EQ(box.focusWidget(), box.SB_OK);
            if (way == 0) {
                QTest::mouseClick(box.SB_OK, Qt::LeftButton, {}, centre(box.SB_OK));
            } else if (way == 2) {
                QTest::keyClick(box.focusWidget(), Qt::Key_Return);
            } else if (way == 3) {
                QTest::keyClick(box.focusWidget(), Qt::Key_Escape);
            } else {
                QTest::mousePress(box.I_close, Qt::LeftButton, {}, centre(box.I_close));
                QTest::mouseRelease(box.I_close, Qt::LeftButton, {}, centre(box.I_close));
            }
            // Sampled inside act, right after the action, so the box must hide at once and not
            // through runModal's five-second reject.
            closed = !box.isVisible();
        });
        EXPECT_TRUE(closed) << "way " << way;
    }
}

TEST(DeskMessageT, PressOnOkAndMoveDragsTheBoxAndStillAnswersOk) {
    QWidget owner;
    owner.resize(800, 600);
    owner.move(100, 80);
    owner.show();
    // With an owner, the box is centred on that owner when shown.
    TFrm_MessageT box(&owner);
    box.Lab_Caption->setText(QStringLiteral(" 参数配置已修改,是否保存?"));
    QPoint before, after;
    runModal(box, [&] {
        before = box.pos();
        const QPoint press = centre(box.SB_OK);
        QTest::mousePress(box.SB_OK, Qt::LeftButton, {}, press);
        // A press on the OK button starts dragging the whole box rather than only arming the
        // button.
        EXPECT_TRUE(box.dragging());
        // The local point stays the same while the global point moves by (37, -21); the box is
        // expected to follow by exactly that offset.
        sendMove(box.SB_OK, press, box.SB_OK->mapToGlobal(press) + QPoint(37, -21), Qt::LeftButton);
        after = box.pos();
        // The box moved along, so the pointer is still over the button.
        QTest::mouseRelease(box.SB_OK, Qt::LeftButton, {}, press);
    });
    EXPECT_EQ(after - before, QPoint(37, -21));
    EXPECT_FALSE(box.dragging());
    // The release still lands on OK, which moved along with the box, so it counts as an OK answer
    // after the drag.
    EXPECT_EQ(box.Answer, 1);
}

TEST(DeskMessageBoxes, AreBorderlessOfTheirSizeAndCentredOnTheOwner) {
    QWidget owner;
    owner.setGeometry(40, 30, 800, 600);
    owner.show();
    TFrm_MessageO one(&owner);
    TFrm_MessageT two(&owner);
    TAboutBox about(&owner);
    for (QDialog *box : {static_cast<QDialog *>(&one), static_cast<QDialog *>(&two), static_cast<QDialog *>(&about)}) {
        runModal(*box, [box, &owner] {
            EXPECT_TRUE(box->windowFlags() & Qt::FramelessWindowHint);
            const QRect form = owner.geometry();
            // For the 800x600 owner at (40, 30) and a 200x135 box this gives (40 + 300, 30 + 232)
            // = (340, 262). The divisions are integer ones, so 465 / 2 gives 232.
            EXPECT_EQ(box->pos(), form.topLeft() + QPoint((form.width() - box->width()) / 2,
                                                          (form.height() - box->height()) / 2));
            // Rejecting inside act ends exec() at once, before the five-second fallback.
            box->reject();
        });
    }
    // Sizes are checked after the boxes have been shown and closed.
    EXPECT_EQ(one.size(), QSize(200, 135));
    EXPECT_EQ(two.size(), QSize(200, 135));
    EXPECT_EQ(about.size(), QSize(474, 312));
    EXPECT_EQ(about.windowTitle(), QStringLiteral("关于"));
}

// The close image shows its N picture at rest, D while pressed and O while the pointer is over it.
TEST(DeskMessageT, CloseImageLooksFollowThePointer) {
    TFrm_MessageT box;
    box.show();
    SkinImage *close = box.I_close;
    EXPECT_TRUE(samePicture(close->picture(), closePicture("CLOSEBTNN", close)));
    QTest::mousePress(close, Qt::LeftButton, {}, centre(close));
    EXPECT_TRUE(samePicture(close->picture(), closePicture("CLOSEBTND", close)));
    // A move over the image with the button still held switches from the pressed to the over
    // picture.
    sendMove(close, centre(close), close->mapToGlobal(centre(close)), Qt::LeftButton);
    EXPECT_TRUE(samePicture(close->picture(), closePicture("CLOSEBTNO", close)));
    // Released it closes the box, with the normal picture back.
    QTest::mouseRelease(close, Qt::LeftButton, {}, centre(close));
    EXPECT_TRUE(samePicture(close->picture(), closePicture("CLOSEBTNN", close)));
    EXPECT_FALSE(box.isVisible());

    // The second showing checks hover alone: a move with no button gives O, and moving onto the
    // box's own image at (60, 70) gives N back.
    box.show();
    sendMove(close, centre(close), close->mapToGlobal(centre(close)), Qt::NoButton);
    EXPECT_TRUE(samePicture(close->picture(), closePicture("CLOSEBTNO", close)));
    sendMove(box.I_MessageT, QPoint(60, 70), box.I_MessageT->mapToGlobal(QPoint(60, 70)), Qt::NoButton);
    EXPECT_TRUE(samePicture(close->picture(), closePicture("CLOSEBTNN", close)));
    box.reject();
}

TEST(DeskAboutBox, CloseButtonAndCloseImageCloseIt) {
    TAboutBox about;
    runModal(about, [&] { QTest::mouseClick(about.SB_close, Qt::LeftButton, {}, centre(about.SB_close)); });
    EXPECT_FALSE(about.isVisible());
    runModal(about, [&] { QTest::mouseClick(about.I_close, Qt::LeftButton, {}, centre(about.I_close)); });
    EXPECT_FALSE(about.isVisible());
}

TEST(DeskMessageBoxes, Screenshots) {
    TFrm_MessageO one;
    one.Lab_Caption->setText(QStringLiteral("  自定义保留信息时间不能为空"));
    one.show();
    saveShot(one, "desk_message_o.png");
    TFrm_MessageT two;
    two.Lab_Caption->setText(QStringLiteral(" 参数配置已修改,是否保存?"));
    two.show();
    saveShot(two, "desk_message_t.png");
    TAboutBox about;
    about.show();
    saveShot(about, "desk_about_box.png");
    // A long text wraps inside the caption, and the box grows to show it.
    TFrm_MessageO wrapped;
    // The text is too long for one line at the box's standard width of 200.
    wrapped.Lab_Caption->setText(QStringLiteral("错误：未打开cardsdk.dll！请确保cardsdk.dll与执行文件在同一目录下！"));
    wrapped.show();
    // At least three lines, and the box grows past its standard height of 135.
    EXPECT_GE(wrapped.Lab_Caption->lines().size(), 3);
    EXPECT_GT(wrapped.height(), 135);
    saveShot(wrapped, "desk_message_o_long.png");
    one.reject();
    two.reject();
    about.reject();
    wrapped.reject();
}

// A box's text stays on one line when the box can hold it, and breaks only
// between whole phrases otherwise.
struct CaptionCase {
    const char *text;
    // An expected list checks the exact lines; an empty one leaves only the general checks below.
    QStringList lines; // empty: only whole phrases, each line inside the box
};

TEST(DeskMessageBoxes, TextBreaksBetweenWholePhrasesOrStaysOnOneLine) {
    const CaptionCase cases[] = {
        {"  自定义保留信息时间不能为空", {QStringLiteral("  自定义保留信息时间不能为空")}},
        {"  是否确定退出?", {QStringLiteral("  是否确定退出?")}},
        {" 读卡SDK无法工作(InitComm返回-1)，程序将关闭。", {}},
        {" 参数配置已修改,是否保存?", {QStringLiteral(" 参数配置已修改,是否保存?")}},
        {"照片导出失败：所选目录中无法建立文件。详情见 Porvan.log。", {}},
    };
    for (const CaptionCase &c : cases) {
        SCOPED_TRACE(c.text);
        // Each text is tried in both box kinds, each built fresh.
        for (bool two : {false, true}) {
            TFrm_MessageO one;
            TFrm_MessageT question;
            // The checks below need only the SkinnedForm base and the caption, whichever box kind
            // is in use.
            SkinnedForm &box = two ? static_cast<SkinnedForm &>(question) : one;
            BoxCaption *caption = two ? question.Lab_Caption : one.Lab_Caption;
            caption->setText(QString::fromUtf8(c.text));
            box.show();
            EXPECT_EQ(caption->text(), QString::fromUtf8(c.text)); // the text itself is kept
            const QStringList lines = caption->lines();
            const QFontMetrics fm(caption->font());
            if (!c.lines.isEmpty()) {
                EXPECT_EQ(lines, c.lines);
            }
            QString joined;
            for (const QString &l : lines) {
                // Each line fits the caption's width, and the caption lies wholly inside the box.
                EXPECT_LE(fm.horizontalAdvance(l), caption->width()) << l.toStdString();
                EXPECT_GE(caption->geometry().left(), 0);
                EXPECT_LE(caption->geometry().right(), box.width() - 1);
                joined += l;
                // Every line but the last ends a phrase: after punctuation,
                // or before a bracket or a blank.
                if (&l != &lines.back()) {
                    // Relies on the lines being stored one after another in the list: the address
                    // difference gives this line's index, and the next line comes after it.
                    const QString &next = lines[&l - &lines.front() + 1];
                    // Finds the line's first occurrence in the full text and takes the character
                    // just past it, so a blank dropped at the break still counts.
                    const qsizetype at = QString::fromUtf8(c.text).indexOf(l) + l.size();
                    const QChar following = QString::fromUtf8(c.text).at(at);
                    EXPECT_TRUE(QStringLiteral("，。、；：！？）,.;:!?)").contains(l.back()) ||
                                QStringLiteral("(（").contains(next.front()) || following.isSpace())
                        << l.toStdString() << " | " << next.toStdString();
                }
            }
            // With blanks removed, the joined lines equal the text, so a break drops or repeats
            // nothing except blanks.
            EXPECT_EQ(joined.remove(QLatin1Char(' ')), QString::fromUtf8(c.text).remove(QLatin1Char(' ')));
            box.reject();
        }
    }
    TFrm_MessageO keep;
    keep.Lab_Caption->setText(QStringLiteral("  自定义保留信息时间不能为空"));
    keep.show();
    saveShot(keep, "desk_message_keep_time_empty.png");
    TFrm_MessageO sdk;
    sdk.Lab_Caption->setText(QStringLiteral(" 读卡SDK无法工作(InitComm返回-1)，程序将关闭。"));
    sdk.show();
    saveShot(sdk, "desk_message_sdk_failed.png");
    keep.reject();
    sdk.reject();
}

// ---- image button --------------------------------------------------------------

QPixmap solid(QColor colour) {
    // A 20x16 picture of one colour, the same size as the button in the tests, so pictures compare
    // pixel for pixel.
    QPixmap pixmap(20, 16);
    pixmap.fill(colour);
    return pixmap;
}

struct ButtonStep {
    const char *name;
    std::function<void(TImageBtn &)> act;
    // "start" means the picture set by setPicture is still showing.
    const char *shows; // "up", "down", "over" or "start" (unchanged)
};

// The angle (degrees clockwise from twelve o'clock) of the spinner's blue
// arc's centre of gravity in a frame; NAN when the frame shows no arc.
double arcAngle(const QPixmap &frame) {
    // Counts the strongly blue, barely red, mostly opaque pixels and averages their positions.
    const QImage image = frame.toImage().convertToFormat(QImage::Format_ARGB32);
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            if (qBlue(c) > 180 && qRed(c) < 100 && qAlpha(c) > 200) {
                sx += x;
                sy += y;
                ++n;
            }
        }
    if (n == 0) return NAN;
    // The centre of the pixel grid; for 48 pixels it is 23.5.
    const double cx = (image.width() - 1) / 2.0, cy = (image.height() - 1) / 2.0;
    // atan2(dx, -dy) gives the angle clockwise from twelve o'clock. A centroid right of centre at
    // the same height gives dx > 0 and dy = 0, which is 90 degrees.
    const double angle = std::atan2(sx / n - cx, cy - sy / n) * 180 / M_PI;
    return angle < 0 ? angle + 360 : angle;
}

TEST(DeskSpinnerImage, FramesAreDrawnOnceAtTheSvgsPaceAndShownOnlyWhileTurning) {
    // 30 is the frame rate in frames per second.
    SpinnerImage spinner(skin::picturePath(QStringLiteral("GIFIMAGE")), 30);
    spinner.resize(48, 48);
    // 1.4 s a turn at 30 frames a second: 42 frames, each turned 360/42
    // degrees on from the one before; the first as the SVG starts, the arc
    // from twelve to three o'clock.
    const QVector<QPixmap> frames = spinner.frames();
    ASSERT_EQ(frames.size(), 42);
    for (int i = 0; i < frames.size(); ++i) {
        // The twelve-to-three arc's centre sits at 45 degrees, and each frame adds 360/42, about
        // 8.57 degrees. Frame 21, for example, is expected at 225 degrees.
        const double expected = std::fmod(45.0 + 360.0 * i / 42, 360.0);
        double off = std::fabs(arcAngle(frames[i]) - expected);
        // Takes the shorter way round the circle: 359 against 1 gives 2, not 358.
        off = std::min(off, 360 - off);
        EXPECT_LT(off, 4.0) << "frame " << i;
    }
    // The same pixmaps every time: drawn once.
    EXPECT_EQ(spinner.frames()[5].cacheKey(), frames[5].cacheKey());

    spinner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&spinner));
    EXPECT_FALSE(spinner.turning());
    QTest::qWait(100);
    EXPECT_EQ(spinner.currentFrame(), 0); // stands until it turns
    spinner.setTurning(true);
    // Up to a minute is allowed for three frames to pass.
    EXPECT_TRUE(QTest::qWaitFor([&] { return spinner.currentFrame() >= 3; }, 60000));
    // What is painted is the current frame.
    spinner.setTurning(false);
    const int stood = spinner.currentFrame();
    // A transparent pixmap with the frame's size and pixel ratio, so that render gives pixels that
    // can be compared directly.
    QPixmap painted(frames[stood].size());
    painted.setDevicePixelRatio(frames[stood].devicePixelRatio());
    painted.fill(Qt::transparent);
    spinner.render(&painted, QPoint(), QRegion(), QWidget::DrawChildren); // no window ground
    EXPECT_TRUE(samePicture(painted, frames[stood]));
    // Once stopped, the frame stays where it stood.
    QTest::qWait(150);
    EXPECT_EQ(spinner.currentFrame(), stood);
    // Hidden, it does not turn; shown again it goes on from where it stood.
    spinner.setTurning(true);
    // Turning is still on but the spinner is hidden, so the frame must not advance.
    spinner.hide();
    const int hidden = spinner.currentFrame();
    QTest::qWait(150);
    EXPECT_EQ(spinner.currentFrame(), hidden);
    spinner.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return spinner.currentFrame() != hidden; }, 60000));
    // A new size draws the frames again at that size.
    spinner.resize(24, 24);
    EXPECT_EQ(spinner.frames().size(), 42);
    // The frames are drawn at the widget size times the device pixel ratio.
    EXPECT_EQ(spinner.frames()[0].size(), QSize(24, 24) * qApp->devicePixelRatio());
}

// Over the form's ground the frames carry it: opaque, so a frame repaints
// the picture alone; the arc turns over it as before.
TEST(DeskSpinnerImage, OverABackdropTheFramesAreOpaqueAndShowIt) {
    SpinnerImage plain(skin::picturePath(QStringLiteral("GIFIMAGE")), 30);
    SpinnerImage grounded(skin::picturePath(QStringLiteral("GIFIMAGE")), 30);
    plain.resize(48, 48);
    grounded.resize(48, 48);
    QPixmap ground(48, 48);
    ground.fill(QColor(10, 200, 30));
    // A backdrop is expected to switch the widget to opaque painting, which the plain spinner does
    // not use.
    grounded.setBackdrop(ground);
    EXPECT_TRUE(grounded.testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_FALSE(plain.testAttribute(Qt::WA_OpaquePaintEvent));
    const QVector<QPixmap> over = grounded.frames(), bare = plain.frames();
    ASSERT_EQ(over.size(), bare.size());
    for (int i : {0, 10, 41}) {
        // Frames painted over the backdrop carry no alpha channel.
        EXPECT_FALSE(over[i].hasAlphaChannel()) << "frame " << i;
        const QImage image = over[i].toImage();
        EXPECT_EQ(QColor(image.pixel(1, 1)), QColor(10, 200, 30)) << "frame " << i; // outside the ring
        // The arc angle must match the bare frame's within 4 degrees, taking the shorter way round
        // as above.
        double off = std::fabs(arcAngle(over[i]) - arcAngle(bare[i]));
        EXPECT_LT(std::min(off, 360 - off), 4.0) << "frame " << i;
    }
}

// Counts the timer events (wake-ups) of one object.
class WakeCounter : public QObject {
public:
    explicit WakeCounter(QObject *watched) {
        // A null object is not watched, and the count stays 0.
        if (watched) watched->installEventFilter(this);
    }
    int wakes = 0;

protected:
    // Counts only timer events and returns false, so the timer still receives each one.
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Timer) ++wakes;
        return false;
    }
};

TEST(DeskSpinnerImage, APictureOfOneFrameTurningWakesNothing) {
    QTemporaryDir folder;
    const QString still = folder.filePath(QStringLiteral("still.svg"));
    {
        QFile file(still);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // A still picture: no animation, so cycleSeconds should give 0 and only one frame.
        file.write("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\"><circle cx=\"5\" cy=\"5\" r=\"4\"/></svg>");
    }
    SpinnerImage one(still, 30), many(skin::picturePath(QStringLiteral("GIFIMAGE")), 30);
    for (SpinnerImage *s : {&one, &many}) {
        s->resize(48, 48);
        s->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(s));
        s->setTurning(true);
    }
    ASSERT_EQ(one.frames().size(), 1);
    ASSERT_GT(many.frames().size(), 1);
    // The test needs each spinner's timer to count its wake-ups.
    ASSERT_NE(one.findChild<QTimer *>(), nullptr);
    ASSERT_NE(many.findChild<QTimer *>(), nullptr);
    // The counters are installed after setTurning, so only the wake-ups that follow are counted.
    WakeCounter oneWakes(one.findChild<QTimer *>()), manyWakes(many.findChild<QTimer *>());
    // The turning picture beside it is the clock: by its tenth wake-up, one
    // at the same pace would have had as many.
    ASSERT_TRUE(QTest::qWaitFor([&] { return manyWakes.wakes >= 10; }, 60000));
    // The one-frame spinner reports turning, yet its timer never fires.
    EXPECT_EQ(oneWakes.wakes, 0);
    EXPECT_TRUE(one.turning());
    EXPECT_EQ(one.currentFrame(), 0);
}

TEST(DeskSpinnerImage, FrozenSvgHasTheMomentsRotationAndNoAnimation) {
    const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\"><g transform=\"scale(2)\">"
                           "<path d=\"M0,0 L1,1\"/><animateTransform attributeName=\"transform\" type=\"rotate\" "
                           "from=\"0 5 5\" to=\"360 5 5\" dur=\"2000ms\" repeatCount=\"indefinite\"/></g></svg>";
    // dur="2000ms" gives a cycle of 2.0 seconds.
    EXPECT_DOUBLE_EQ(SpinnerImage::cycleSeconds(svg), 2.0);
    const QString frozen = QString::fromUtf8(SpinnerImage::frozenAt(svg, 2.5)); // a quarter into the second turn
    // 2.5 s into a 2 s cycle is 0.5 s, a quarter turn, so rotate(90 5 5). It replaces the group's
    // scale(2) instead of adding to it.
    EXPECT_TRUE(frozen.contains(QStringLiteral("<g transform=\"rotate(90 5 5)\">"))) << frozen.toStdString();
    EXPECT_FALSE(frozen.contains(QStringLiteral("animateTransform"))) << frozen.toStdString();
    EXPECT_TRUE(frozen.contains(QStringLiteral("<path d=\"M0,0 L1,1\"/>"))) << frozen.toStdString();
    // A picture that does not turn has one frame.
    EXPECT_EQ(SpinnerImage::cycleSeconds("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"), 0.0);
}

TEST(DeskImageBtn, PicturePerPointerStateAndNoneWhileDisabled) {
    const QPixmap up = solid(Qt::blue), down = solid(Qt::red), over = solid(Qt::green), start = solid(Qt::gray);
    const auto enter = [](TImageBtn &b) {
        // The enter event is sent directly, so no real pointer position is needed offscreen.
        QEnterEvent event(QPointF(2, 2), QPointF(2, 2), b.mapToGlobal(QPointF(2, 2)));
        QApplication::sendEvent(&b, &event);
    };
    const auto leave = [](TImageBtn &b) {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(&b, &event);
    };
    const auto press = [](TImageBtn &b) { QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(5, 5)); };
    const auto release = [](TImageBtn &b) { QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(5, 5)); };
    // Releasing shows up, not over, even though the pointer is still inside; only the next enter
    // brings over back.
    const ButtonStep enabled[] = {
        {"enter", enter, "over"}, {"press", press, "down"}, {"release", release, "up"},
        {"enter", enter, "over"}, {"leave", leave, "up"},
    };
    // When disabled, every step leaves the start picture showing.
    const ButtonStep disabled[] = {
        {"enter", enter, "start"}, {"press", press, "start"}, {"release", release, "start"}, {"leave", leave, "start"},
    };
    for (const bool isEnabled : {true, false}) {
        TImageBtn button;
        button.resize(20, 16);
        button.setMouseUpImage(up);
        button.setMouseDownImage(down);
        button.setMouseOverImage(over);
        // Yellow differs from every other picture, so showing it anywhere would be caught by the
        // check below.
        button.setDisableImage(solid(Qt::yellow));
        button.setPicture(start);
        button.setEnabled(isEnabled);
        button.show();
        int clicks = 0;
        QObject::connect(&button, &TImageBtn::clicked, [&clicks] { ++clicks; });
        for (const ButtonStep &step : isEnabled ? std::span<const ButtonStep>(enabled) : std::span<const ButtonStep>(disabled)) {
            SCOPED_TRACE(std::string(isEnabled ? "enabled " : "disabled ") + step.name);
            step.act(button);
            const std::string shows = step.shows;
            // Any name other than up, down or over maps to the start picture.
            const QPixmap &want = shows == "up" ? up : shows == "down" ? down : shows == "over" ? over : start;
            EXPECT_TRUE(samePicture(button.picture(), want));
            // The disable picture is kept, never shown.
            EXPECT_FALSE(samePicture(button.picture(), button.disableImage()));
        }
        // Only the release after a press clicks, so the enabled steps click exactly once.
        EXPECT_EQ(clicks, isEnabled ? 1 : 0);
    }
}

TEST(DeskImageBtn, KeepsItsOwnCopiesAndLoadsASkinFamily) {
    TImageBtn button;
    QPixmap picture = solid(Qt::blue);
    button.setMouseUpImage(picture);
    // Filling the caller's pixmap after the setter must not reach the button's copy.
    picture.fill(Qt::red);
    EXPECT_EQ(button.mouseUpImage().toImage().pixelColor(0, 0), QColor(Qt::blue));

    button.resize(28, 22);
    // A family name loads the N, O, D and G pictures at the button's current size, so the button
    // is resized first.
    button.loadSkin(QStringLiteral("EXITBTN"));
    EXPECT_TRUE(samePicture(button.picture(), skin::picture(QStringLiteral("EXITBTNN"), QSize(28, 22))));
    EXPECT_TRUE(samePicture(button.mouseOverImage(), skin::picture(QStringLiteral("EXITBTNO"), QSize(28, 22))));
    EXPECT_TRUE(samePicture(button.mouseDownImage(), skin::picture(QStringLiteral("EXITBTND"), QSize(28, 22))));
    EXPECT_TRUE(samePicture(button.disableImage(), skin::picture(QStringLiteral("EXITBTNG"), QSize(28, 22))));
}

// ---- title image ---------------------------------------------------------------

TEST(DeskSkinnedButtons, TakeTheFocusByTabShowItAndEnterPressesThem) {
    QWidget form;
    auto *edit = new QLineEdit(&form);
    auto *speed = new SpeedButton(QStringLiteral("查询"), &form);
    speed->setGeometry(0, 30, 76, 28);
    auto *image = new TImageBtn(&form);
    image->setGeometry(0, 70, 40, 40);
    image->loadSkin(QStringLiteral("FINDBTN"));
    int speedClicks = 0, imageClicks = 0;
    QObject::connect(speed, &SpeedButton::clicked, [&] { ++speedClicks; });
    QObject::connect(image, &TImageBtn::clicked, [&] { ++imageClicks; });
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.activateWindow();
    edit->setFocus();
    // A click leaves the focus where it was.
    QTest::mouseClick(speed, Qt::LeftButton, {}, centre(speed));
    EXPECT_EQ(speedClicks, 1);
    // A mouse click on the SpeedButton leaves the keyboard focus on the edit.
    EXPECT_EQ(form.focusWidget(), edit);
    // The unfocused look is kept, to compare against once the button has the focus.
    const QImage unfocused = speed->grab().toImage();
    QTest::keyClick(edit, Qt::Key_Tab);
    ASSERT_EQ(form.focusWidget(), speed);
    QTest::keyClick(speed, Qt::Key_Return);
    EXPECT_EQ(speedClicks, 2);
    // The look is compared only when the button really holds the focus.
    if (speed->hasFocus()) { EXPECT_NE(speed->grab().toImage(), unfocused); } // the focus frame
    QTest::keyClick(speed, Qt::Key_Tab);
    ASSERT_EQ(form.focusWidget(), image);
    QTest::keyClick(image, Qt::Key_Enter);
    // Enter and Space each click the image button once, for two clicks in all.
    QTest::keyClick(image, Qt::Key_Space);
    EXPECT_EQ(imageClicks, 2);
}

TEST(DeskImageTitle, DragsItsFormWithThePressedPointUnderThePointer) {
    for (const int titleLeft : {0, 1}) { // the export form's title sits one pixel in
        SCOPED_TRACE(titleLeft);
        QWidget form;
        form.setWindowFlags(Qt::FramelessWindowHint);
        form.setGeometry(200, 150, 355, 175);
        auto *title = new TImageTitle(&form);
        title->setGeometry(titleLeft, 0, 354, 26);
        form.show();
        const QPoint press(40, 10);
        QTest::mousePress(title, Qt::LeftButton, {}, press);
        EXPECT_TRUE(title->dragging());
        // The drag origin is the press point in the title's own coordinates.
        EXPECT_EQ(title->dragOrigin(), press);
        sendMove(title, press, QPoint(500, 420), Qt::LeftButton);
        // The form goes to the global pointer minus that point: (500, 420) - (40, 10) = (460,
        // 410). The result is the same for a title at x 0 or 1.
        EXPECT_EQ(form.pos(), QPoint(500, 420) - press);
        QTest::mouseRelease(title, Qt::LeftButton, {}, press);
        EXPECT_FALSE(title->dragging());
        // After the release, a move without a button does not move the form.
        sendMove(title, press, QPoint(50, 50), Qt::NoButton);
        EXPECT_EQ(form.pos(), QPoint(500, 420) - press);
    }
}

// ---- window shape ----------------------------------------------------------------

TEST(DeskShapeWindow, CornerColourBecomesTransparent) {
    const QColor ground(0xFF, 0xFF, 0xFF), ink(0x20, 0x40, 0x60);
    QWidget panel;
    panel.resize(4, 3);

    QImage spots(4, 3, QImage::Format_RGB32);
    spots.fill(ground);
    spots.setPixelColor(1, 0, ink);
    spots.setPixelColor(1, 1, ink);
    spots.setPixelColor(3, 2, ink);
    // The corner pixel at (0, 0) is white, so every white pixel is cut away and only the three ink
    // pixels stay in the mask.
    ShapeWindowFromBitmap(spots, &panel);
    EXPECT_EQ(panel.mask(), QRegion(1, 0, 1, 2) + QRegion(3, 2, 1, 1));

    // Only the corner pixel has the corner colour: only it goes.
    QImage corner(4, 3, QImage::Format_RGB32);
    corner.fill(ink);
    corner.setPixelColor(0, 0, ground);
    // A QPixmap is also accepted, with the same rule.
    ShapeWindowFromBitmap(QPixmap::fromImage(corner), &panel);
    EXPECT_EQ(panel.mask(), QRegion(0, 0, 4, 3) - QRegion(0, 0, 1, 1));

    // One colour everywhere: nothing of the widget is left.
    QImage plain(4, 3, QImage::Format_RGB32);
    plain.fill(ground);
    ShapeWindowFromBitmap(plain, &panel);
    // An empty mask would mean no mask, so the whole widget would show. The mask is instead a
    // region that lies wholly outside the widget.
    EXPECT_FALSE(panel.mask().isEmpty());
    EXPECT_TRUE(panel.mask().intersected(panel.rect()).isEmpty());
}

TEST(DeskShapeWindow, PhotoSizedBitmapKeepsItsFigure) {
    // A photo-sized picture: plain ground around a figure.
    QImage photo(102, 126, QImage::Format_RGB32);
    photo.fill(QColor(0xF0, 0xF0, 0xF0));
    {
        // A figure with a ground-coloured notch at its top-left.
        QPainter painter(&photo);
        painter.fillRect(QRect(21, 20, 60, 90), QColor(0x30, 0x30, 0x30));
        // The notch covers x 21 to 32 and y 20 to 29 in the ground colour, so (25, 25) is cut away
        // and (40, 25) stays.
        painter.fillRect(QRect(21, 20, 12, 10), QColor(0xF0, 0xF0, 0xF0));
    }
    QWidget panel;
    panel.resize(photo.size());
    ShapeWindowFromBitmap(photo, &panel);
    const QRegion mask = panel.mask();
    EXPECT_TRUE(mask.contains(QPoint(51, 65)));
    EXPECT_FALSE(mask.contains(QPoint(0, 0)));
    EXPECT_FALSE(mask.contains(QPoint(5, 120)));
    EXPECT_FALSE(mask.contains(QPoint(25, 25)));
    EXPECT_TRUE(mask.contains(QPoint(40, 25)));
    // Only the figure's own rectangle bounds what is left.
    EXPECT_EQ(mask.boundingRect(), QRect(21, 20, 60, 90));
}

// ---- artwork and fonts -----------------------------------------------------------

TEST(DeskSkinArt, EveryPictureDrawsAndEveryButtonHasFourStates) {
    const QStringList names = skin::pictureNames();
    for (const char *needed : {"MESSAGEBOX", "ABOUTBOX", "CLOSEBTNN", "CLOSEBTNO", "CLOSEBTND", "MAINTITLE", "MAINFORM",
                               "PAGEREAD", "PAGEFIND", "PAGECONFIG", "GIFIMAGE", "OUTFILEBACK", "OUTFILETITLE",
                               "PREVIEWTITLE", "CARDFRAME", "PIN0", "PIN1", "PREVTURN", "PREVPRINT", "PREVCLOSE"})
        EXPECT_TRUE(names.contains(QString::fromLatin1(needed))) << needed;
    // Each button family needs the four states that loadSkin loads: N, O, D and G.
    for (const char *family : {"MINBTN", "EXITBTN", "READBTN", "FINDBTN", "CONFIGBTN", "QUITBTN"})
        for (const char state : {'N', 'O', 'D', 'G'})
            EXPECT_TRUE(names.contains(QString::fromLatin1(family) + QLatin1Char(state))) << family << state;

    // Every picture draws something, and a contact sheet of them all.
    int sheetHeight = 0;
    // Each picture takes its height plus 24 pixels on the sheet, room for its name above it.
    for (const QString &name : names) sheetHeight += skin::picture(name).height() + 24;
    QImage sheet(820, sheetHeight, QImage::Format_ARGB32);
    sheet.fill(QColor(0x80, 0x88, 0x90));
    QPainter painter(&sheet);
    painter.setFont(deskFont(QStringLiteral("宋体"), -12));
    int y = 0;
    for (const QString &name : names) {
        const QPixmap pixmap = skin::picture(name);
        ASSERT_FALSE(pixmap.isNull()) << name.toStdString();
        const QImage image = pixmap.toImage();
        bool drawn = false;
        // Something is drawn as soon as any pixel has non-zero alpha.
        for (int py = 0; py < image.height() && !drawn; ++py)
            for (int px = 0; px < image.width() && !drawn; ++px) drawn = qAlpha(image.pixel(px, py)) != 0;
        EXPECT_TRUE(drawn) << name.toStdString();
        painter.drawText(4, y + 16, name);
        painter.drawPixmap(10, y + 20, pixmap);
        y += pixmap.height() + 24;
    }
    painter.end();
    EXPECT_TRUE(sheet.save(QString::fromStdString((porvan::test::artefactFolder() / "desk_skin_sheet.png").string())));

    // The spinner's picture must be an animated SVG, or SpinnerImage would have only one frame to
    // show.
    QSvgRenderer indicator(skin::picturePath(QStringLiteral("GIFIMAGE")));
    EXPECT_TRUE(indicator.animated());
    // An unknown name gives a null pixmap.
    EXPECT_TRUE(skin::picture(QStringLiteral("NOSUCHPICTURE")).isNull());
}

TEST(DeskFont, NamedFontOrTheCjkFallbackAtVclHeights) {
    // A negative size is read as pixels and a positive one as points, as the MS Sans Serif check
    // below shows.
    const QFont song = deskFont(QStringLiteral("宋体"), -12);
    EXPECT_EQ(song.pixelSize(), 12);
    // The family is checked only when the fallback font is installed and the named one is not.
    if (hasFontFamily(QString::fromUtf8(kCjkFallbackFamily)) && !hasFontFamily(QStringLiteral("宋体"))) {
        EXPECT_EQ(song.family(), QString::fromUtf8(kCjkFallbackFamily));
    }
    EXPECT_EQ(deskFont(QStringLiteral("MS Sans Serif"), 9).pointSize(), 9);
}

// The last test of the program: the translation stays installed.
TEST(DeskQtTranslation, QtsOwnDialogTextsReadInChinese) {
    ASSERT_TRUE(installQtChineseTranslation(*QCoreApplication::instance()));
    // Lookups through Qt's own translation contexts show that the installed translator answers.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
    EXPECT_EQ(QCoreApplication::translate("QPrintPreviewDialog", "Print Preview"), QStringLiteral("打印预览"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Save As"), QStringLiteral("另存为"));
    // The Excel export's closing box, as the operator sees it.
    QMessageBox box(QMessageBox::Information, QStringLiteral("二代证阅读软件"),
                    QStringLiteral("已导出 4 条记录到 Excel 文件：\n/home/op/读卡记录.xls"), QMessageBox::Ok);
    // The standard OK button of a QMessageBox takes its text from the translation.
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
    box.show();
    saveShot(box, "desk_qt_message_box.png");
    box.close();
}

} // namespace
