// The XML import and backup hand-off with the sibling programs' stand-in in
// a program folder of the test's own: the first click starts the sibling
// with its keys, a second one only brings its window up; the import's
// refresh reaches the main window, and during a photo export it waits until
// the export has ended.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include "desk/DeskQtTest.h"
#include "desk/RefreshGate.h"
#include "PhotoExport.h"
#include "WindowRegistry.h"
#include "WorkFolder.h"
#include "XmlHandOff.h"
#include "uPublic.h"

namespace fs = std::filesystem;
using namespace porvan;

namespace {

const auto *const registered =
    ::testing::AddGlobalTestEnvironment(new porvan::test::DeskQtEnvironment("desk_xml_handoff_widget_test"));

const QString kMainCaption = QStringLiteral("第二代居民身份证阅读软件");

struct HandOffFixture : ::testing::Test {
    znt::test::WorkFolder work;
    fs::path home = work.path();
    void SetUp() override {
        setenv(kProgramFolderEnv, home.c_str(), 1);
        fs::create_symlink(PORVAN_FAKE_SIBLING, home / kImportProgram);
        fs::create_symlink(PORVAN_FAKE_SIBLING, home / kBackupProgram);
    }
    void TearDown() override {
        for (const QString &caption : {kImportCaption, kBackupCaption}) {
            if (findWindow(caption)) sendWindowMessage(caption, WM_USER + 1, 0, 0);
            (void)QTest::qWaitFor([&] { return !findWindow(caption); }, 10000);
        }
        unsetenv(kProgramFolderEnv);
    }
    std::string file(const std::string &name) { return ReadFileToString(home / name); }
    bool waitForWindow(const QString &caption) {
        return QTest::qWaitFor([&] { return findWindow(caption); }, 15000);
    }
    ImportKeys importKeys(const std::string &xml) {
        return {xml, (home / "idcardinfocard.mdb").string(), "482957", "ReadHistory", kMainCaption.toStdString()};
    }
};

} // namespace

TEST_F(HandOffFixture, ImportStartsOnceWithItsKeysThenRaisesAndTheRefreshArrives) {
    // The main window, as the sibling finds it by MainWnd.
    QWidget main;
    main.setWindowTitle(kMainCaption);
    int refreshes = 0;
    new WindowPublisher(&main, [&](unsigned message, std::uintptr_t, std::intptr_t) -> std::intptr_t {
        if (message == WM_REFRESHHISTORY) ++refreshes;
        return 0;
    });
    main.show();

    EXPECT_EQ(handOffImport(importKeys("/home/op/first.xml")), HandOff::Started);
    ASSERT_TRUE(waitForWindow(kImportCaption));
    ASSERT_TRUE(QTest::qWaitFor([&] { return file("Tessor.refresh") == "answered"; }, 15000));
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(file("Tessor.mode"), "600");
    EXPECT_EQ(file("Tessor.ini"), "[sys]\n"
                                  "XmlName=/home/op/first.xml\n"
                                  "DbName=" + (home / "idcardinfocard.mdb").string() + "\n"
                                  "DbPass=482957\n"
                                  "TableName=ReadHistory\n"
                                  "MainWnd=第二代居民身份证阅读软件\n");

    // Running: the second click only brings it up; InOut.ini keeps the first file.
    EXPECT_EQ(handOffImport(importKeys("/home/op/second.xml")), HandOff::Raised);
    QTest::qWait(300);
    EXPECT_EQ(file("Tessor.starts"), "start\n");
    EXPECT_EQ(IniReadText("sys", "XmlName", home / "InOut.ini"), "/home/op/first.xml");
}

TEST_F(HandOffFixture, BackupStartsWithItsKeysThenRaises) {
    BackupKeys keys{"select * from ReadHistory where  姓名 like '%O''Brien%' order by id", "/home/op/b.xml",
                    (home / "idcardinfocard.mdb").string(), "482957"};
    EXPECT_EQ(handOffBackup(keys), HandOff::Started);
    ASSERT_TRUE(waitForWindow(kBackupCaption));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !file("Dovetra.ini").empty(); }, 10000));
    EXPECT_EQ(file("Dovetra.mode"), "600");
    EXPECT_EQ(file("Dovetra.ini"), "[sys]\n"
                                   "StrSql=" + keys.strSql + "\n"
                                   "XmlName=/home/op/b.xml\n"
                                   "DbName=" + keys.dbName + "\n"
                                   "DbPass=482957\n");
    EXPECT_EQ(handOffBackup(keys), HandOff::Raised);
    QTest::qWait(300);
    EXPECT_EQ(file("Dovetra.starts"), "start\n");
}

TEST_F(HandOffFixture, AMissingSiblingIsNotStartedAndAnUnwritableIniStartsNothing) {
    fs::remove(home / kBackupProgram);
    BackupKeys keys{"select * from ReadHistory  ", "/home/op/b.xml", "db", "482957"};
    EXPECT_EQ(handOffBackup(keys), HandOff::NotStarted);

    fs::remove(home / "InOut.ini");
    fs::create_directory(home / "InOut.ini"); // cannot be written as a file
    EXPECT_EQ(handOffImport(importKeys("/home/op/x.xml")), HandOff::KeysFailed);
    QTest::qWait(300);
    EXPECT_FALSE(fs::exists(home / "Tessor.starts"));
}

TEST_F(HandOffFixture, TheBoxSaysWhetherTheSiblingIsMissingOrCannotStart) {
    // Both boxes name the program's path: their texts tell them apart.
    struct Case {
        const char *program;
        bool present; // a file that is no program
    } cases[] = {{kImportProgram, true}, {kImportProgram, false}, {kBackupProgram, true}, {kBackupProgram, false}};
    const BackupKeys backup{"select * from ReadHistory  ", "/home/op/b.xml", "db", "482957"};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.program) + (c.present ? " present" : " missing"));
        fs::remove(home / c.program);
        if (c.present) {
            ASSERT_TRUE(WriteStringToFile(home / c.program, "no program\n", false, 0644));
        }
        const HandOff outcome = std::string(c.program) == kImportProgram ? handOffImport(importKeys("/home/op/x.xml"))
                                                                         : handOffBackup(backup);
        EXPECT_EQ(outcome, HandOff::NotStarted);
        const std::string box = handOffProblem(outcome, c.program);
        EXPECT_NE(box.find((home / c.program).string()), std::string::npos) << box;
        EXPECT_EQ(box.find("程序目录中没有") != std::string::npos, !c.present) << box;
        EXPECT_EQ(box.find("无法启动") != std::string::npos, c.present) << box;
    }
    // Neither stand-in ran.
    EXPECT_FALSE(fs::exists(home / "Tessor.starts"));
    EXPECT_FALSE(fs::exists(home / "Dovetra.starts"));
}

// The import's refresh arrives while a photo export runs from its own rows:
// it is held, the export finishes all its rows, and the refresh runs once
// after it.
TEST_F(HandOffFixture, ARefreshDuringThePhotoExportWaitsForItsEnd) {
    test::RefreshGate gate;
    int refreshes = 0;
    bool exportRunning = false;
    bool refreshedDuringExport = false;
    QWidget main;
    main.setWindowTitle(kMainCaption);
    int requests = 0;
    new WindowPublisher(&main, [&](unsigned message, std::uintptr_t, std::intptr_t) -> std::intptr_t {
        if (message != WM_REFRESHHISTORY) return 0;
        ++requests;
        gate.request([&] {
            ++refreshes;
            if (exportRunning) refreshedDuringExport = true;
        });
        return 0;
    });
    main.show();

    fs::path folder = home / "photos";
    fs::create_directory(folder);
    std::vector<PhotoRow> rows;
    for (int i = 0; i < 5; ++i) rows.push_back({"A" + std::to_string(i), "\xFF\xD8\xFF" + std::string(2000, 'j')});
    PhotoRowList source(rows);
    struct NoDecoder : WltDecoder {
        int getBmp(const fs::path &) override { return 0; }
    } decoder;

    PhotoExportResult result;
    {
        auto hold = gate.hold();
        exportRunning = true;
        result = PhotoExporter(decoder).run(source, folder, [&](std::size_t done, std::size_t) {
            // The sibling starts after the first row and sends its refresh
            // while the export goes on.
            if (done == 1) { EXPECT_EQ(handOffImport(importKeys("/home/op/in.xml")), HandOff::Started); }
            if (done == 3) { EXPECT_TRUE(QTest::qWaitFor([&] { return requests > 0; }, 15000)); }
            QCoreApplication::processEvents();
            return true;
        });
        exportRunning = false;
        EXPECT_EQ(refreshes, 0);
    }
    EXPECT_EQ(result.written, 5u);
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(refreshes, 1);
    EXPECT_FALSE(refreshedDuringExport);
}
