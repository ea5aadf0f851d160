// The desk program among files others planted in its program folder: FIFOs,
// links (to /dev/zero, to files outside), huge files, an empty settings
// file, a second process writing the same settings; reads stay bounded and
// never block, writes never go through a link, personal data is 0600.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <set>
#include <future>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <spdlog/sinks/null_sink.h>

#include "CardPreview.h"
#include "DeskLog.h"
#include "desk/DeskLogCapture.h"
#include "InOutIni.h"
#include "PhotoExport.h"
#include "SafeFile.h"
#include "SharedLibrary.h"
#include "WorkFolder.h"
#include "iniunit.h"
#include "uPorvan.h"
#include "uPublic.h"

namespace fs = std::filesystem;
using namespace porvan;
using namespace std::chrono_literals;

namespace {

unsigned modeOf(const fs::path &p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool isRegular(const fs::path &p) { return fs::is_regular_file(fs::symlink_status(p)); }

std::set<std::string> namesIn(const fs::path &folder) {
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// A program folder of its own (PORVAN_HOME) beside an "outside" folder that
// stands for the rest of the machine.
class HostileFolder : public ::testing::Test {
public:
    void SetUp() override {
        home = work.path() / "program";
        outside = work.path() / "outside";
        // Folders only their owner may write, whatever the umask outside.
        ::umask(022);
        fs::create_directories(home);
        fs::create_directories(outside);
        ::setenv(kProgramFolderEnv, home.c_str(), 1);
    }
    void TearDown() override { ::unsetenv(kProgramFolderEnv); }

    fs::path at(const std::string &name) const { return home / name; }
    void fifo(const std::string &name) const { ASSERT_EQ(::mkfifo(at(name).c_str(), 0600), 0); }
    void link(const std::string &name, const fs::path &target) const { fs::create_symlink(target, at(name)); }
    // A file outside the folder that must stay as it is.
    fs::path outsideFile(const std::string &name, const std::string &content) const {
        fs::path p = outside / name;
        WriteStringToFile(p, content, false);
        ::chmod(p.c_str(), 0644);
        return p;
    }
    void bigFile(const std::string &name, off_t size) const {
        int fd = ::open(at(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    }

    // Runs run with a bound of its own: a read blocked on a FIFO fails the
    // test, and the FIFOs are then opened for writing to let it go, instead
    // of hanging until ctest's timeout.
    void endsByItself(const std::function<void()> &run) const {
        std::future<void> done = std::async(std::launch::async, run);
        if (done.wait_for(120s) == std::future_status::ready) return done.get();
        ADD_FAILURE() << "blocked on a FIFO";
        for (const auto &e : fs::recursive_directory_iterator(work.path())) {
            if (!e.is_fifo()) continue;
            const int fd = ::open(e.path().c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
        done.get();
    }

    znt::test::WorkFolder work;
    fs::path home, outside;
};

// ---- 1. bounded reads that never block -----------------------------------------------

struct ReadCase {
    const char *name;
    std::function<void(HostileFolder &)> plant; // puts something at "f"
    std::size_t limit;
    std::string expected;
    std::string start = ""; // ReadFileStart's, where it differs (a file over the limit)
};

TEST_F(HostileFolder, ReadFileToStringTakesRegularFilesWithinItsLimitOnlyAndReadFileStartTheirStart) {
    const ReadCase cases[] = {
        {"regular file", [](HostileFolder &f) { f.work.write("program/f", "1234"); }, 4, "1234"},
        {"empty file", [](HostileFolder &f) { f.work.write("program/f", ""); }, 4, ""},
        {"missing file", [](HostileFolder &) {}, 4, ""},
        {"one byte over the limit", [](HostileFolder &f) { f.work.write("program/f", "12345"); }, 4, "", "1234"},
        {"huge sparse file", [](HostileFolder &f) { f.bigFile("f", off_t(300) << 20); }, 1 << 20, "",
         std::string(1 << 20, '\0')},
        {"FIFO", [](HostileFolder &f) { f.fifo("f"); }, 1024, ""},
        {"link to a FIFO", [](HostileFolder &f) { f.fifo("g"); f.link("f", f.at("g")); }, 1024, ""},
        {"link to /dev/zero", [](HostileFolder &f) { f.link("f", "/dev/zero"); }, 1024, ""},
        {"link to a regular file",
         [](HostileFolder &f) { f.link("f", f.outsideFile("secret", "outside text")); }, 1024, ""},
        {"folder", [](HostileFolder &f) { fs::create_directory(f.at("f")); }, 1024, ""},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(at("f"), ec);
        fs::remove_all(at("g"), ec);
        c.plant(*this);
        endsByItself([&] { EXPECT_EQ(ReadFileToString(at("f"), c.limit), c.expected); });
        endsByItself([&] { EXPECT_EQ(ReadFileStart(at("f"), c.limit), c.expected.empty() ? c.start : c.expected); });
    }
    // A device itself, not only through a link.
    EXPECT_EQ(ReadFileToString("/dev/zero", 1024), "");
    EXPECT_EQ(ReadFileStart("/dev/zero", 1024), "");
}

TEST_F(HostileFolder, TheSdksPhotoFilesAreReadWithinTheirFormatsBounds) {
    const std::string wlt(kPhotoSize, 'w'), bmp = "BM" + std::string(50000, 'b');
    struct Case {
        const char *name;
        std::function<void()> plant;
        bool photoUsed, bitmapUsed;
    } cases[] = {
        {"regular files", [&] { work.write("program/XP.wlt", wlt); work.write("program/zp.bmp", bmp); }, true, true},
        {"FIFOs", [&] { fifo("XP.wlt"); fifo("zp.bmp"); }, false, false},
        {"links to /dev/zero", [&] { link("XP.wlt", "/dev/zero"); link("zp.bmp", "/dev/zero"); }, false, false},
        {"links to regular files",
         [&] {
             link("XP.wlt", outsideFile("a.wlt", wlt));
             link("zp.bmp", outsideFile("a.bmp", bmp));
         },
         false, false},
        // The photo is the first 1024 bytes of a file of any size; a bitmap
        // larger than a photo's is none.
        {"larger than their formats",
         [&] {
             work.write("program/XP.wlt", wlt + "x");
             bigFile("zp.bmp", off_t(300) << 20);
         },
         true, false},
        {"a huge photo file",
         [&] {
             work.write("program/XP.wlt", wlt);
             ASSERT_EQ(::truncate(at("XP.wlt").c_str(), off_t(300) << 20), 0);
         },
         true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *name : {"XP.wlt", "zp.bmp", "photo.bmp"}) fs::remove(at(name));
        c.plant();
        TPorvan reader(1, 0); // no SDK: only the file reading runs
        std::memset(reader.card.Photo, 'z', sizeof reader.card.Photo);
        endsByItself([&] { reader.FetchCardData(); });
        const std::string photo(reinterpret_cast<const char *>(reader.card.Photo), kPhotoSize);
        EXPECT_EQ(photo, c.photoUsed ? wlt : std::string(kPhotoSize, '\0'));
        EXPECT_EQ(isRegular(at("photo.bmp")), c.bitmapUsed);
        if (c.bitmapUsed) {
            EXPECT_EQ(ReadFileToString(at("photo.bmp")), bmp);
            EXPECT_EQ(modeOf(at("photo.bmp")), 0600u); // the holder's photo
        }
    }
}

TEST_F(HostileFolder, ProgramFilesThatAreNoRegularFilesCountAsMissing) {
    struct Case {
        const char *name;
        std::function<void()> plant;
    } cases[] = {
        {"FIFO", [&] { fifo("Quenda.ini"); }},
        {"link to a FIFO", [&] { fifo("q.fifo"); link("Quenda.ini", at("q.fifo")); }},
        {"link to /dev/zero", [&] { link("Quenda.ini", "/dev/zero"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove(at("Quenda.ini"), ec);
        fs::remove(at("q.fifo"), ec);
        c.plant();
        IniStruct settings;
        endsByItself([&] {
            EXPECT_EQ(IniReadText("Sys", "CycRead", at("Quenda.ini")), "");
            // Start-up goes on as without a settings file: first-run values
            // in a file of its own, nothing of the other file's text copied in.
            settings.IniStructInit(true, false, true, "60");
            settings.IniStructLoad();
        });
        EXPECT_TRUE(isRegular(at("Quenda.ini")));
        EXPECT_EQ(ReadFileToString(at("Quenda.ini")), "[Sys]\nSaveReadInfo=1\nRemainMsg=0\nCycRead=1\ne_CycTime=60\n");
        EXPECT_TRUE(settings.SaveReadInfo);
        EXPECT_FALSE(settings.RemainMsg);
        EXPECT_EQ(settings.e_CycTime, "60");
    }
}

TEST_F(HostileFolder, LibrariesThatAreNoRegularFilesAreRefusedBeforeLoading) {
    fifo("lib.fifo");
    link(CARDSDK_LIBRARY, at("lib.fifo"));
    TPorvan reader(1, 0);
    std::string message;
    SharedLibrary library;
    endsByItself([&] {
        EXPECT_FALSE(reader.LoadSdk(message));
        EXPECT_EQ(message, SdkMissingMessage()); // as for a missing library
        EXPECT_FALSE(library.open(at("lib.fifo")));
        EXPECT_EQ(library.error(), "a FIFO");
        fs::create_directory(at("libwltdec.so"));
        EXPECT_FALSE(library.open(at("libwltdec.so")));
        EXPECT_EQ(library.error(), "a folder");
        LibraryWltDecoder decoder;
        EXPECT_EQ(decoder.getBmp(at("x.wlt")), LibraryWltDecoder::kNotLoaded);
    });
    // A versioned library's link to a regular file still loads.
    fs::copy_file(fs::path(PORVAN_STANDIN_DIR) / WLTDEC_LIBRARY, outside / "libwltdec.so.1");
    link("libwltdec.link.so", outside / "libwltdec.so.1");
    EXPECT_TRUE(library.open(at("libwltdec.link.so"))) << library.error();
}

// Whether the file is mapped into this process (a library loaded from it).
bool mapped(const fs::path &file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return false;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, perms, offset, device;
        unsigned long long inode = 0;
        fields >> range >> perms >> offset >> device >> inode;
        if (inode == st.st_ino && line.find(file.filename().string()) != std::string::npos) return true;
    }
    return false;
}

// Code that another user wrote, or could write, is never loaded, whether
// the folder is trusted or not: the SDK says so in the status strip, the
// decoder in the log, each naming the file, owner or mode and what to do.
TEST_F(HostileFolder, ALibraryOthersCouldHaveWrittenIsNotLoaded) {
    constexpr uid_t kOtherUser = 65534;
    struct Case {
        const char *name;
        bool needsRoot;
        std::function<void(const fs::path &file)> make; // the library copied there
        const char *detail;
        const char *todo;
    } cases[] = {
        {"of another user", true, [](const fs::path &f) { ASSERT_EQ(::chown(f.c_str(), kOtherUser, kOtherUser), 0); },
         "owned by uid 65534, not by uid 0 or root (mode 0755)", "chown 0 "},
        {"writable by its group", false, [](const fs::path &f) { ASSERT_EQ(::chmod(f.c_str(), 0775), 0); },
         "writable by group or others (mode 0775)", "chmod go-w "},
        {"writable by others", false, [](const fs::path &f) { ASSERT_EQ(::chmod(f.c_str(), 0757), 0); },
         "writable by group or others (mode 0757)", "chmod go-w "},
        // The file a link leads to is the one looked at.
        {"linked to one of another user", true,
         [&](const fs::path &f) {
             const fs::path there = outside / (f.filename().string() + ".1");
             fs::rename(f, there);
             ASSERT_EQ(::chown(there.c_str(), kOtherUser, kOtherUser), 0);
             fs::create_symlink(there, f);
         },
         "owned by uid 65534", "chown 0 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) continue;
        for (const char *name : {CARDSDK_LIBRARY, WLTDEC_LIBRARY}) {
            std::error_code ec;
            fs::remove(at(name), ec);
            fs::remove(outside / (std::string(name) + ".1"), ec);
            fs::copy_file(fs::path(PORVAN_STANDIN_DIR) / name, at(name));
            ::chmod(at(name).c_str(), 0755);
            c.make(at(name));
        }
        porvan::test::DeskLogCapture log;
        TPorvan reader(1, 0);
        std::string message;
        EXPECT_FALSE(reader.LoadSdk(message));
        LibraryWltDecoder decoder;
        EXPECT_EQ(decoder.getBmp(at("x.wlt")), LibraryWltDecoder::kNotLoaded);
        for (const char *name : {CARDSDK_LIBRARY, WLTDEC_LIBRARY}) {
            const std::string file = at(name).string();
            EXPECT_FALSE(mapped(at(name))) << name;
            EXPECT_NE(log.text().find(file + ": " + c.detail), std::string::npos) << log.text();
            EXPECT_NE(log.text().find(c.todo + file), std::string::npos) << log.text();
        }
        EXPECT_EQ(message.rfind("错误：未加载libcardsdk.so！", 0), 0u) << message;
        EXPECT_NE(message.find("文件 " + at(CARDSDK_LIBRARY).string()), std::string::npos) << message;
        EXPECT_NE(message.find(c.todo + at(CARDSDK_LIBRARY).string()), std::string::npos) << message;
    }
}

TEST_F(HostileFolder, TheLibraryLoadedIsTheOpenFileThatWasChecked) {
    fs::copy_file(fs::path(PORVAN_STANDIN_DIR) / WLTDEC_LIBRARY, outside / "libwltdec.so.1");
    link(WLTDEC_LIBRARY, outside / "libwltdec.so.1");
    SharedLibrary library;
    ASSERT_TRUE(library.open(at(WLTDEC_LIBRARY))) << library.error();
    void *entry = library.symbol("GetBmp");
    ASSERT_NE(entry, nullptr);
    // Loaded by the checked descriptor's name, never by the path again.
    Dl_info info{};
    ASSERT_NE(::dladdr(entry, &info), 0);
    EXPECT_EQ(std::string(info.dli_fname).rfind("/proc/self/fd/", 0), 0u) << info.dli_fname;
}

TEST_F(HostileFolder, EachLibraryLoadedByADescriptorIsItselfWhateverWasLoadedBefore) {
    const fs::path decoderFile = fs::path(PORVAN_STANDIN_DIR) / WLTDEC_LIBRARY;
    const fs::path sdkFile = fs::path(PORVAN_STANDIN_DIR) / CARDSDK_LIBRARY;
    struct Case {
        const char *name;
        bool secondHandle; // the decoder stays loaded by another handle
    } cases[] = {{"the decoder let go", false}, {"the decoder still held elsewhere", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SharedLibrary decoder, again;
        ASSERT_TRUE(decoder.open(decoderFile)) << decoder.error();
        if (c.secondHandle) ASSERT_TRUE(again.open(decoderFile)) << again.error();
        decoder.close();
        // The next descriptor may get the number the decoder was loaded by.
        SharedLibrary sdk;
        ASSERT_TRUE(sdk.open(sdkFile)) << sdk.error();
        EXPECT_NE(sdk.symbol("InitComm"), nullptr);
        EXPECT_EQ(sdk.symbol("GetBmp"), nullptr);
        if (c.secondHandle) EXPECT_NE(again.symbol("GetBmp"), nullptr);
    }
}

TEST_F(HostileFolder, AFifoAtInOutIniDoesNotBlockTheHandOff) {
    fifo(kInOutIniName);
    const ImportKeys keys{"/in.xml", "/db", "482957", "ReadHistory", "main"};
    endsByItself([&] {
        ASSERT_TRUE(writeImportKeys(keys, at(kInOutIniName)));
        EXPECT_TRUE(isRegular(at(kInOutIniName)));
        EXPECT_EQ(IniReadText("sys", "DbPass", at(kInOutIniName)), "482957");
    });
}

// ---- 2. nothing written through a planted link; personal data 0600 ----------------------

struct NoDecoder : WltDecoder {
    int getBmp(const fs::path &) override { return -1; }
};

TEST_F(HostileFolder, PlantedLinksAreReplacedNeverWrittenThrough) {
    const std::string kept = "outside, unchanged";
    NoDecoder noDecoder;
    struct Case {
        const char *name;    // what is planted at that name of the program folder
        std::function<void()> write;
        bool regularAfter;   // the program's own file is then at the name
        unsigned mode;       // and has this mode
    } cases[] = {
        {"photo.bmp",
         [&] {
             work.write("program/zp.bmp", "BM-photo");
             TPorvan(1, 0).FetchCardData();
         },
         true, 0600},
        {"tt.wlt", [&] { writePreviewPhoto(std::string(kWltPhotoSize, 'w'), home, noDecoder, {}); }, true, 0600},
        {"tt.Jpg", [&] { writePreviewPhoto("jpeg bytes", home, noDecoder, {}); }, true, 0600},
        {"Porvan.log", [&] { EXPECT_FALSE(openDeskLog(at("Porvan.log"))); }, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = outsideFile(std::string(c.name) + ".target", kept);
        link(c.name, target);
        c.write();
        EXPECT_EQ(ReadFileToString(target), kept);
        EXPECT_EQ(modeOf(target), 0644u);
        EXPECT_EQ(isRegular(at(c.name)), c.regularAfter);
        if (c.regularAfter) { EXPECT_EQ(modeOf(at(c.name)), c.mode); }
        fs::remove(at(c.name));
    }
    // No temporary file of a fixed name was used, and none is left.
    for (const auto &entry : fs::directory_iterator(home))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(HostileFolder, AHardLinkedInOutIniLeavesTheOutsideFileAsItWas) {
    const fs::path target = outsideFile("shared.txt", "public text");
    ASSERT_EQ(::link(target.c_str(), at(kInOutIniName).c_str()), 0);
    ASSERT_TRUE(writeImportKeys({"/in.xml", "/db", "482957", "ReadHistory", "main"}, at(kInOutIniName)));
    EXPECT_EQ(modeOf(target), 0644u);
    EXPECT_EQ(ReadFileToString(target), "public text");
    EXPECT_EQ(modeOf(at(kInOutIniName)), 0600u);
}

TEST_F(HostileFolder, ALinkRenamedOverInOutIniInALoopNeverPutsThePasswordInAFileOpenToOthers) {
    // A link at the name is followed (the folder is trusted); the file it
    // leads to is replaced, never written where others may read.
    const fs::path target = outsideFile("victim.txt", "victim");
    const fs::path ini = at(kInOutIniName), planted = at("planted");
    std::atomic<bool> stop{false};
    std::thread attacker([&] {
        while (!stop) {
            ::unlink(planted.c_str());
            if (::symlink(target.c_str(), planted.c_str()) == 0) ::rename(planted.c_str(), ini.c_str());
        }
    });
    int open = 0;
    for (int i = 0; i < 300; ++i) {
        writeImportKeys({"/in.xml", "/db", "pw-" + std::to_string(i), "ReadHistory", "main"}, ini);
        for (const fs::path &p : {ini, target}) {
            struct stat st {};
            if (::stat(p.c_str(), &st) == 0 && (st.st_mode & 077) != 0 &&
                ReadFileToString(p).find("pw-") != std::string::npos)
                ++open;
        }
    }
    stop = true;
    attacker.join();
    EXPECT_EQ(open, 0);
    EXPECT_TRUE(ReadFileToString(target) == "victim" || modeOf(target) == 0600u);
}

TEST_F(HostileFolder, TheLogIsCreatedPrivateAndAFifoThereIsRefused) {
    ASSERT_TRUE(openDeskLog(at("Porvan.log")));
    deskLog().info("a line");
    EXPECT_EQ(modeOf(at("Porvan.log")), 0600u);
    EXPECT_NE(ReadFileToString(at("Porvan.log")).find("a line"), std::string::npos);
    fifo("fifo.log");
    EXPECT_FALSE(openDeskLog(at("fifo.log")));
    setDeskLogSink(std::make_shared<spdlog::sinks::null_sink_mt>());
}

// A link at Quenda.ini or InOut.ini is the owner's choice, but what it leads
// to is read and saved through only when every folder and link on the way
// and the file's own folder pass the program folder's checks: else another
// user could swap the file (or pick which file of root's is rewritten).
TEST_F(HostileFolder, ASettingsLinkIntoAFolderThatIsNotTrustedIsNeitherReadNorWritten) {
    constexpr uid_t kOtherUser = 65534;
    const fs::path trusted = outside / "trusted";
    fs::create_directory(trusted);
    struct Case {
        const char *name;
        bool needsRoot;
        // Where the links lead: the folder holding the targets, made here.
        std::function<fs::path()> make;
        // The link's text for a target named n in that folder.
        std::function<fs::path(const std::string &n)> link;
        const char *failing; // under outside
        const char *detail;
    } cases[] = {
        {"a folder others may write", false,
         [&] {
             fs::create_directory(outside / "open");
             ::chmod((outside / "open").c_str(), 0777);
             return outside / "open";
         },
         [&](const std::string &n) { return outside / "open" / n; }, "open", "writable by group or others (mode 0777)"},
        {"a folder of another user", true,
         [&] {
             fs::create_directory(outside / "theirs");
             EXPECT_EQ(::chown((outside / "theirs").c_str(), kOtherUser, kOtherUser), 0);
             return outside / "theirs";
         },
         [&](const std::string &n) { return outside / "theirs" / n; }, "theirs", "owned by uid 65534"},
        // The file is in a trusted folder, but the link that leads there
        // lies where others may put another link in its place.
        {"a trusted folder through a folder others may write", false,
         [&] {
             fs::create_directory(outside / "open");
             ::chmod((outside / "open").c_str(), 0777);
             return trusted;
         },
         [&](const std::string &n) {
             fs::create_symlink(trusted / n, outside / "open" / n);
             return outside / "open" / n;
         },
         "open", "writable by group or others (mode 0777)"},
        {"a trusted folder through a link of another user", true, [&] { return trusted; },
         [&](const std::string &n) {
             fs::create_symlink(trusted / n, outside / ("hop." + n));
             EXPECT_EQ(::lchown((outside / ("hop." + n)).c_str(), kOtherUser, kOtherUser), 0);
             return outside / ("hop." + n);
         },
         "hop.", "a symbolic link owned by uid 65534"},
    };
    const std::string kept = "[Sys]\nSaveReadInfo=0\nRemainMsg=1\nCycRead=0\ne_CycTime=5\n[sys]\nDbPass=old\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) continue;
        const fs::path folder = c.make();
        for (const char *name : {"Quenda.ini", kInOutIniName}) {
            ASSERT_TRUE(WriteStringToFile(folder / name, kept, false, 0644));
            link(name, c.link(name));
        }
        const std::set<std::string> before = namesIn(folder);
        porvan::test::DeskLogCapture log;
        IniStruct settings;
        settings.IniStructInit(true, false, true, "60");
        settings.IniStructLoad();
        settings.IniStructLoadPort();
        // The first-run values, not the file's.
        EXPECT_EQ(std::tie(settings.SaveReadInfo, settings.RemainMsg, settings.CycRead, settings.e_CycTime, settings.PortNum),
                  std::make_tuple(true, false, true, std::string("60"), 1));
        EXPECT_FALSE(settings.IniStructSave(false, true, false, "7"));
        EXPECT_FALSE(IniStruct().IniStructSavePort(1003));
        EXPECT_EQ(IniReadText("sys", "DbPass", at(kInOutIniName)), "");
        EXPECT_FALSE(writeImportKeys({"/in.xml", "/db", "482957", "ReadHistory", "main"}, at(kInOutIniName)));
        for (const char *name : {"Quenda.ini", kInOutIniName}) {
            EXPECT_EQ(ReadFileToString(folder / name), kept) << name;
            EXPECT_EQ(modeOf(folder / name), 0644u) << name;
            EXPECT_TRUE(fs::is_symlink(at(name))) << name;
            EXPECT_NE(log.text().find(at(name).string() + " refused: a link"), std::string::npos) << log.text();
        }
        EXPECT_EQ(namesIn(folder), before); // no lock or temporary file
        EXPECT_EQ(namesIn(home), (std::set<std::string>{"Quenda.ini", kInOutIniName}));
        EXPECT_NE(log.text().find((outside / c.failing).string()), std::string::npos) << log.text();
        EXPECT_NE(log.text().find(c.detail), std::string::npos) << log.text();
        EXPECT_NE(log.text().find("neither read nor written (first-run values hold)"), std::string::npos) << log.text();
        for (const auto &e : fs::directory_iterator(home)) fs::remove(e.path());
        for (const auto &e : fs::directory_iterator(outside)) fs::remove_all(e.path());
        fs::create_directory(trusted);
    }
}

// ---- 3. settings across processes, empty files, line breaks -------------------------------

TEST_F(HostileFolder, WritersInSeveralProcessesLoseNoKey) {
    constexpr int kWriters = 3, kKeys = 150;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            for (int k = 0; k < kKeys; ++k)
                ok = IniWriteText("Sys", "w" + std::to_string(w) + "k" + std::to_string(k), "1", at("Quenda.ini")) && ok;
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string text = ReadFileToString(at("Quenda.ini"));
    int kept = 0;
    for (int w = 0; w < kWriters; ++w)
        for (int k = 0; k < kKeys; ++k) kept += IniReadText("Sys", "w" + std::to_string(w) + "k" + std::to_string(k), at("Quenda.ini")) == "1";
    EXPECT_EQ(kept, kWriters * kKeys);
}

// Another process holding the flock on a lock file until release().
class FlockHolder {
public:
    explicit FlockHolder(const fs::path &lockFile) {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(release[1]);
            int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);
            ::flock(fd, LOCK_EX);
            (void)!::write(ready[1], "x", 1);
            char byte;
            while (::read(release[0], &byte, 1) > 0) {
            }
            ::_exit(0); // the lock goes with the process
        }
        ::close(release[0]);
        ::close(ready[1]);
        release_ = release[1];
        char byte;
        held_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~FlockHolder() { release(); }
    bool held() const { return held_; }
    void release() {
        if (pid_ <= 0) return;
        ::close(release_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

TEST_F(HostileFolder, AWriterWaitsForAnotherProcessHoldingTheLock) {
    FlockHolder other(at("Quenda.ini.lock"));
    ASSERT_TRUE(other.held());
    std::future<bool> saved = std::async(std::launch::async, [] { return IniStruct().IniStructSavePort(3); });
    // While the other process holds the lock the writer cannot finish.
    EXPECT_EQ(saved.wait_for(200ms), std::future_status::timeout);
    other.release();
    EXPECT_TRUE(saved.get());
    EXPECT_EQ(IniReadText("Sys", "PortNum", at("Quenda.ini")), "3");
}

TEST_F(HostileFolder, TheWaitForALockAnotherProcessKeepsIsGivenUp) {
    FlockHolder other(at("Quenda.ini.lock"));
    ASSERT_TRUE(other.held());
    {
        // Returns (ctest's timeout bounds a wait without end), unlocked.
        FileLock lock(at("Quenda.ini.lock"), 50ms);
        EXPECT_FALSE(lock.locked());
        EXPECT_NE(lock.error().find("held by another process"), std::string::npos) << lock.error();
    }
    other.release();
    FileLock free(at("Quenda.ini.lock"), 50ms);
    EXPECT_TRUE(free.locked()) << free.error();
}

TEST_F(HostileFolder, ASettingsFileWithoutItsSectionGetsTheFirstRunValues) {
    const std::string firstRun = "SaveReadInfo=1\nRemainMsg=0\nCycRead=1\ne_CycTime=60\n";
    struct Case {
        const char *name, *before, *after;
    } cases[] = {
        {"zero bytes", "", nullptr},
        {"blank lines", "\n\n", nullptr},
        {"another section only", "[Other]\nA=1\n", nullptr},
        {"its section, empty", "[Sys]\n", "[Sys]\n"},
        {"its section", "[sys]\nCycRead=0\n", "[sys]\nCycRead=0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        work.write("program/Quenda.ini", c.before);
        IniStruct settings;
        settings.IniStructInit(true, false, true, "60");
        const std::string text = ReadFileToString(at("Quenda.ini"));
        if (c.after) EXPECT_EQ(text, c.after);
        else EXPECT_EQ(text.substr(text.size() - firstRun.size() - 6), "[Sys]\n" + firstRun);
        if (!c.after && std::string(c.before).find("[Other]") != std::string::npos) {
            EXPECT_EQ(IniReadText("Other", "A", at("Quenda.ini")), "1");
        }
    }
}

TEST_F(HostileFolder, LineBreaksAreRefusedAndNothingIsWritten) {
    const std::string before = "[sys]\nDbPass=old\n";
    struct Case {
        const char *section, *key, *value;
    } cases[] = {
        {"sys", "StrSql", "select 1\n[sys]\nDbPass=injected"},
        {"sys", "StrSql", "a\rb"},
        {"sys", "Str\nSql", "x"},
        {"sys\n", "StrSql", "x"},
    };
    for (const Case &c : cases) {
        work.write("program/InOut.ini", before);
        EXPECT_FALSE(IniWriteText(c.section, c.key, c.value, at("InOut.ini"))) << c.value;
        EXPECT_EQ(ReadFileToString(at("InOut.ini")), before);
    }
    EXPECT_FALSE(writeBackupKeys({"select 1\nDbPass=x", "/x.xml", "/db", "482957"}, at("InOut.ini")));
    EXPECT_EQ(ReadFileToString(at("InOut.ini")), before);
}

} // namespace
