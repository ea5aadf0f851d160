// The program's locale under a session that is not Chinese (LANG=C.UTF-8,
// LANGUAGE=en): what Qt formats for it, the file dialog's sizes, types and
// dates among it, is Chinese, and the environment the program hands on is
// the session's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <QApplication>
#include <QDate>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLocale>
#include <QRegularExpression>
#include <QTest>
#include <QTreeView>

#include "QtTranslation.h"
#include "WorkFolder.h"

namespace fs = std::filesystem;
using namespace porvan;

namespace {

// The application made as the program makes it, in an English session.
class EnglishSession : public ::testing::Environment {
public:
    void SetUp() override {
        // The current folder is taken before anything else runs; the file dialog test later saves
        // its screenshot here.
        artefacts_ = fs::current_path();
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        ::setenv("LANG", "C.UTF-8", 1);
        ::setenv("LC_ALL", "C.UTF-8", 1);
        ::setenv("LANGUAGE", "en", 1);
        // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable array and not a
        // literal. If it fails, runtime_ stays empty, the session's XDG_RUNTIME_DIR is left as it
        // was, and TearDown removes nothing.
        char pattern[] = "/tmp/porvan-xdg-XXXXXX";
        if (mkdtemp(pattern)) {
            runtime_ = pattern;
            ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        }
        // QApplication keeps references to argc_ and argv_, so both are members that outlive app_;
        // argv_ holds the name and a null terminator.
        argv_[0] = const_cast<char *>("desk_locale_widget_test");
        // The Chinese locale object is made before the application and settle() is called only
        // once the application exists; the translation goes onto the finished application last.
        // Every test in the file sees this state.
        QtChineseLocale chinese;
        app_ = new QApplication(argc_, argv_);
        chinese.settle();
        installQtChineseTranslation(*app_);
    }
    void TearDown() override {
        // The application is deleted before its runtime folder is removed.
        delete app_;
        if (!runtime_.empty()) fs::remove_all(runtime_);
    }
    static fs::path artefacts_;

private:
    std::string runtime_;
    int argc_ = 1;
    char *argv_[2] = {nullptr, nullptr};
    QApplication *app_ = nullptr;
};
fs::path EnglishSession::artefacts_;

// Registration happens during static initialisation, before any test runs; gtest takes ownership
// of the environment object.
const auto *const registered = ::testing::AddGlobalTestEnvironment(new EnglishSession);

TEST(ProgramLocale, IsChineseForQtAndTheSessionsForWhatTheProgramStarts) {
    EXPECT_EQ(QLocale::system().name(), QStringLiteral("zh_CN"));
    EXPECT_EQ(QLocale().name(), QStringLiteral("zh_CN"));
    EXPECT_EQ(QLocale::system().formattedDataSize(29), QStringLiteral("29 字节"));
    // This only rules out the English month abbreviation; the exact Chinese date form is not
    // pinned.
    EXPECT_FALSE(QLocale::system().toString(QDate(2026, 12, 16), QLocale::ShortFormat).contains(QStringLiteral("Dec")));
    // The process environment must still hold the session's values, because programs started from
    // here inherit it.
    EXPECT_STREQ(std::getenv("LC_ALL"), "C.UTF-8");
    EXPECT_STREQ(std::getenv("LANGUAGE"), "en");
}

TEST(ProgramLocale, TheFileDialogListsSizesTypesAndDatesInChinese) {
    znt::test::WorkFolder work;
    // The written text is 29 bytes: 27 letters and spaces, the newline, then "!". The assert below
    // checks that count before the size column is compared.
    std::ofstream(work.path() / "card.txt") << "twenty-nine bytes of a file\n!";
    fs::create_directory(work.path() / "photos");
    ASSERT_EQ(fs::file_size(work.path() / "card.txt"), 29u);

    QFileDialog dialog(nullptr, QString(), QString::fromStdString(work.path().string()));
    // Qt's own dialog is needed so that a QFileSystemModel child exists to be found.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.resize(760, 420);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto *model = dialog.findChild<QFileSystemModel *>();
    ASSERT_NE(model, nullptr);
    QModelIndex file;
    // The model fills in rows asynchronously, so the check waits up to 10 seconds. It waits until
    // the file's row exists and its size column, column 1, is no longer empty. Columns 2 and 3 are
    // read only after that.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            file = model->index(QString::fromStdString((work.path() / "card.txt").string()));
            return file.isValid() && !model->data(file.siblingAtColumn(1)).toString().isEmpty();
        },
        10000));
    const QString size = model->data(file.siblingAtColumn(1)).toString();
    const QString type = model->data(file.siblingAtColumn(2)).toString();
    const QString date = model->data(file.siblingAtColumn(3)).toString();
    EXPECT_EQ(size, QStringLiteral("29 字节"));
    // No English words: "plain text document", "Dec".
    const QRegularExpression latinWord(QStringLiteral("[A-Za-z]{2,}"));
    EXPECT_FALSE(type.contains(latinWord)) << type.toStdString();
    EXPECT_FALSE(date.contains(latinWord)) << date.toStdString();
    const QModelIndex folder = model->index(QString::fromStdString((work.path() / "photos").string()));
    EXPECT_EQ(model->data(folder.siblingAtColumn(2)).toString(), QStringLiteral("文件夹"));
    // Queued events run for 200 ms before the grab, so the saved picture shows the filled view.
    QTest::qWait(200);
    dialog.grab().save(QString::fromStdString((EnglishSession::artefacts_ / "desk_locale_file_dialog.png").string()));
}

} // namespace
