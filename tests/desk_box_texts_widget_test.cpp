// Every text the program puts in a skinned box is seen whole there: each
// line within the caption, the caption within the box and above its
// buttons, nothing of the text lost. The texts of the boxes' design size
// keep that size; a longer one makes the box taller.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>

#include "BoxCaption.h"
#include "Frm_MessageO.h"
#include "Frm_MessageT.h"
#include "HistoryPage.h"
#include "HistoryPageWidget.h"
#include "MainFrm.h"
#include "SpeedButton.h"
#include "desk/DeskQtTest.h"

using namespace porvan;

namespace {

const auto *kQt = ::testing::AddGlobalTestEnvironment(new test::DeskQtEnvironment("desk_box_texts_widget_test"));

void saveShot(QWidget &widget, const char *file) {
    EXPECT_TRUE(widget.grab().toImage().save(QString::fromStdString((test::artefactFolder() / file).string())));
}

enum class Box { One, Two }; // TFrm_MessageO, TFrm_MessageT

struct BoxText {
    const char *what;
    Box box;
    std::string text;
    bool designSize; // a text of the boxes' design, which keeps its size
};

void PrintTo(const BoxText &c, std::ostream *os) { *os << c.what; }

std::string notSaved(const char *reason) {
    return std::string(mainText::kNotSaved) + reason + mainText::kNotSavedInForce;
}

const BoxText kBoxTexts[] = {
    // The main form's.
    {"keep time empty", Box::One, mainText::kDelayEmpty, true},
    {"saved", Box::One, mainText::kSaved, true},
    {"not saved: the file", Box::One, notSaved(mainText::kNotSavedFile), false},
    {"not saved: a line break", Box::One, notSaved(mainText::kNotSavedLineBreak), false},
    {"expired", Box::One, mainText::kExpired, true},
    {"sdk failed", Box::One, mainText::kSdkFailedClosing, false},
    {"polling ended", Box::One, mainText::kPollingEndedClosing, false},
    {"no card to print", Box::One, mainText::kNoCardToPrint, true},
    {"ask exit", Box::Two, mainText::kAskExit, true},
    {"ask save", Box::Two, mainText::kAskSave, true},
    // The history page's.
    {"first page", Box::One, kFirstPageText, true},
    {"last page", Box::One, kLastPageText, true},
    {"page out of range", Box::One, kPageOutOfRangeText, true},
    {"nothing to delete", Box::One, kNothingToDeleteText, true},
    {"nothing to print", Box::One, kNothingToPrintText, true},
    {"nothing to back up", Box::One, " 当前无可导出数据!", false},
    {"search too long", Box::One, kSearchTooLongText, false},
    {"search too complex", Box::One, kSearchTooComplexText, false},
    {"search failed", Box::One, kSearchDbFailedText, false},
    {"history not open", Box::One, kNotOpenText, false},
    {"delete busy", Box::One, kDeleteBusyText, false},
    {"delete failed", Box::One, kDeleteFailedText, false},
    {"no excel column", Box::One, kNoExcelFieldText, false},
    {"confirm delete", Box::Two, kConfirmDeleteText, true},
    {"confirm delete all", Box::Two, kConfirmDeleteAllText, true},
    {"print pages", Box::Two, printPagesQuestion(2147483647), false},
    // The card preview's and the export form's.
    {"print sent", Box::One, "打印任务已成功发向打印机", true},
    {"export form exit", Box::Two, "  是否确定退出?", true},
};

class BoxTexts : public ::testing::TestWithParam<BoxText> {};

TEST_P(BoxTexts, AreSeenWholeInTheirBox) {
    const BoxText &c = GetParam();
    TFrm_MessageO one;
    TFrm_MessageT two;
    QDialog &box = c.box == Box::One ? static_cast<QDialog &>(one) : two;
    BoxCaption *caption = c.box == Box::One ? one.Lab_Caption : two.Lab_Caption;
    const QString text = QString::fromStdString(c.text);
    caption->setText(text);
    box.show();

    const QFontMetrics fm(caption->font());
    const QStringList lines = caption->lines();
    ASSERT_FALSE(lines.isEmpty());
    for (const QString &line : lines) EXPECT_LE(fm.horizontalAdvance(line), caption->width()) << line.toStdString();
    EXPECT_LE((lines.size() - 1) * fm.lineSpacing() + fm.height(), caption->height()) << lines.size() << " lines";
    EXPECT_TRUE(box.rect().contains(caption->geometry())) << caption->geometry().y() << "+" << caption->height();
    for (const SpeedButton *button : {one.SB_OK, two.SB_OK, two.SB_Cancel}) {
        if (button->window() != &box) continue;
        EXPECT_GT(button->y(), caption->geometry().bottom()) << "a button over the text";
        EXPECT_TRUE(box.rect().contains(button->geometry()));
    }
    QString shown = lines.join(QString());
    EXPECT_EQ(shown.remove(QLatin1Char(' ')), QString(text).remove(QLatin1Char('\n')).remove(QLatin1Char(' ')));
    if (c.designSize) EXPECT_EQ(box.size(), QSize(200, 135));
    box.reject();
}

INSTANTIATE_TEST_SUITE_P(EveryText, BoxTexts, ::testing::ValuesIn(kBoxTexts), [](const auto &info) {
    std::string name;
    for (const char *p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// The box shown for the longest text, then for a short one, is of its
// design again: the box is one instance for every text of the main form.
TEST(BoxTexts, AGrownBoxShrinksBackForTheNextText) {
    TFrm_MessageO box;
    box.Lab_Caption->setText(QString::fromStdString(notSaved(mainText::kNotSavedFile)));
    box.show();
    EXPECT_GT(box.height(), 135);
    const int okBelow = box.height() - box.SB_OK->y();
    EXPECT_EQ(okBelow, 135 - 91); // the button keeps its place at the bottom
    saveShot(box, "desk_box_not_saved.png");
    box.reject();
    box.Lab_Caption->setText(QString::fromUtf8(mainText::kSaved));
    box.show();
    EXPECT_EQ(box.size(), QSize(200, 135));
    EXPECT_EQ(box.SB_OK->y(), 91);
    box.reject();
}

} // namespace
