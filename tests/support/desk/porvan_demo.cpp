// A test tool, not a feature: the desk program's reader path on this machine
// alone. It makes PROGRAM_FOLDER a program folder with our stand-in reader
// SDK and photo decoder (and card renderer, in a build with Qt) and a
// scenario (a reader on USB port 1001 with the fixture card on it), writes
// the first-run settings, lets the polling
// thread load the SDK, find the reader and read the card with its photo and
// additional address, and stores the card in the history database. The
// folder is left in place for inspection: Quenda.ini, photo.bmp, XP.wlt,
// zp.bmp, Porvan.log and cardsdk-calls.log (every SDK call). Exit 0 when
// the card was read and stored, and the file opens with the password.
//
//   porvan-demo PROGRAM_FOLDER
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "CardSdkApi.h"
#include "DeskLog.h"
#include "GbkText.h"
#include "SqlDb.h"
#include "cardsdk/CardSdkControl.h"
#include "desk/MessageLoop.h"
#include "iniunit.h"
#include "uDatebase.h"
#include "uPorvan.h"
#include "uPublic.h"
#include "uThReadCard.h"

namespace fs = std::filesystem;
using namespace porvan;
using namespace std::chrono_literals;

namespace {

constexpr const char *kScenario = "# The demo's reader: on USB port 1001, the fixture card lying on it.\n"
                                  "port.1001 = 1\n"
                                  "reads = F\n"
                                  "after = F\n"
                                  "card.F.name = 张三丰\n"
                                  "card.F.sex = 男\n"
                                  "card.F.nation = 汉\n"
                                  "card.F.birth = 19800102\n"
                                  "card.F.address = 北京市东城区景山前街4号\n"
                                  "card.F.idnumber = 11010119800102001X\n"
                                  "card.F.authority = 北京市公安局东城分局\n"
                                  "card.F.validfrom = 20150714\n"
                                  "card.F.validto = 20350714\n"
                                  "card.F.newaddress = 北京市西城区德胜门外大街1号\n"
                                  "card.F.photo = 7\n"
                                  "sam = 05.01-20240101-0001234567-1234567890\n"
                                  "cardnumber = 20240101000123456789\n";

bool copyInto(const fs::path &folder, const fs::path &library, const char *name) {
    std::error_code ec;
    fs::copy_file(library, folder / name, fs::copy_options::overwrite_existing, ec);
    if (ec) std::fprintf(stderr, "cannot copy %s: %s\n", library.c_str(), ec.message().c_str());
    return !ec;
}
bool copyInto(const fs::path &folder, const char *name) {
    return copyInto(folder, fs::path(PORVAN_STANDIN_DIR) / name, name);
}

// How many rows of the file hold this ID number, opened afresh with the
// password (-1 when it does not open).
long long rowsOf(const DatabaseConfig &config, const std::string &idNumber) {
    try {
        auto db = sql::Database::open(config.file, sql::OpenMode::ReadWrite, &config.password);
        return db.queryInt64("SELECT count(*) FROM ReadHistory WHERE 身份证号码 = ?", idNumber);
    } catch (const sql::Error &e) {
        std::fprintf(stderr, "cannot open %s: %s\n", config.file.c_str(), e.what());
        return -1;
    }
}

void printCard(const TPorvan &reader) {
    const CardRecord &c = reader.card;
    std::printf("card read on port %d:\n", reader.port);
    std::printf("  姓名 %s  性别 %s  民族 %s  出生 %s\n", fieldText(c.Name).c_str(), fieldText(c.Sex).c_str(),
                fieldText(c.Nation).c_str(), fieldText(c.Birth).c_str());
    std::printf("  住址 %s\n  公民身份号码 %s\n", fieldText(c.Address).c_str(), fieldText(c.IdNumber).c_str());
    std::printf("  签发机关 %s  有效期限 %s-%s\n", fieldText(c.Authority).c_str(), fieldText(c.ValidFrom).c_str(),
                fieldText(c.ValidTo).c_str());
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PROGRAM_FOLDER\n", argv[0]);
        return 2;
    }
    std::error_code ec;
    fs::path folder = fs::absolute(argv[1], ec);
    if (ec || (fs::create_directories(folder, ec), ec)) {
        std::fprintf(stderr, "cannot make the program folder %s\n", argv[1]);
        return 2;
    }
    ::setenv(kProgramFolderEnv, folder.c_str(), 1);
    if (!copyInto(folder, CARDSDK_LIBRARY) || !copyInto(folder, WLTDEC_LIBRARY)) return 1;
#ifdef PORVAN_DRAWCARD_LIBRARY
    // The card renderer, for the program started in this folder.
    if (!copyInto(folder, PORVAN_DRAWCARD_LIBRARY, DRAWCARDDATA_LIBRARY)) return 1;
#endif
    if (!WriteStringToFile(folder / CARDSDK_SCENARIO_FILE, kScenario, false)) return 1;
    openDeskLog(folder / kDeskLogName);

    // Our own handle on the stand-in keeps it (and its call log) loaded
    // after the polling thread has freed the reader object.
    void *control = ::dlopen((folder / CARDSDK_LIBRARY).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!control) {
        std::fprintf(stderr, "cannot load the stand-in SDK: %s\n", ::dlerror());
        return 1;
    }
    reinterpret_cast<cardsdk_standin_reset_fn>(::dlsym(control, "cardsdk_standin_reset"))();

    // The main form's start-up: settings with the configuration page's
    // first-run values, then the history database and its connection.
    IniStruct settings;
    settings.IniStructInit(true, false, true, "60");
    settings.IniStructLoad();
    settings.IniStructLoadPort();
    DatabaseConfig config;
    if (DbStatus st = loadDatabaseConfig(config); !st.ok()) {
        std::fprintf(stderr, "database password setting refused: %s\n", st.detail.c_str());
        return 1;
    }
    HistoryConnection conn;
    HistoryStartup startup = StartHistoryDatabase(conn, config);
    if (!startup.connection.ok()) {
        std::fprintf(stderr, "cannot open %s: %s\n", config.file.c_str(), startup.connection.detail.c_str());
        return 1;
    }
    std::printf("%s %s\n", kDatabaseFileName, startup.created ? "created" : "opened");

    auto reader = std::make_unique<TPorvan>(1, 0);
    std::string message;
    if (!reader->LoadSdk(message)) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
    }
    std::printf("初始化成功\n");

    test::MessageLoop loop;
    bool read = false, stored = false;
    std::string idNumber;
    {
        SetReadingEnabled(true);
        ThReadCard thread(loop, std::move(reader));
        bool ended = loop.run(
            [&](const test::Message &m) {
                TPorvan *r = thread.Reader();
                if (m.msg == WM_POLLRESULT && m.lParam == kPollNoReader) {
                    std::printf("...未检测到读卡机具...\n");
                } else if (m.msg == WM_POLLRESULT && m.lParam == kPollCardRead) {
                    read = true;
                    printCard(*r);
                    std::printf("  photo.bmp %s\n", fs::exists(programFile("photo.bmp")) ? "written" : "missing");
                } else if (m.msg == WM_ADDRESSREAD) {
                    std::printf("  附加地址 %s\n", fieldText(r->card.NewAddress).c_str());
                    if (settings.SaveReadInfo) {
                        SaveResult saved = SaveReadRecord(conn, r->card);
                        stored = saved.stored();
                        idNumber = fieldText(r->card.IdNumber);
                        std::printf("  %s row %lld\n",
                                    saved.outcome == SaveOutcome::Appended    ? "stored as"
                                    : saved.outcome == SaveOutcome::Refreshed ? "read time refreshed in"
                                                                              : "NOT stored,",
                                    static_cast<long long>(saved.id));
                    }
                    thread.Terminate();
                }
                return m.msg != WM_THREADENDED;
            },
            60s);
        if (!ended) std::fprintf(stderr, "the polling thread did not end in time\n");
        loop.close();
        SetReadingEnabled(false);
    }

    auto log = reinterpret_cast<cardsdk_standin_log_fn>(::dlsym(control, "cardsdk_standin_log"));
    std::string calls(log(nullptr, 0) + 1, '\0');
    calls.resize(log(calls.data(), calls.size()));
    WriteStringToFile(folder / "cardsdk-calls.log", calls, false);
    ::dlclose(control);

    conn.close();

    std::printf("PortNum=%s in %s\n", IniReadText("Sys", "PortNum", programFile(kSettingsFileName)).c_str(),
                programFile(kSettingsFileName).c_str());
    long long rows = stored ? rowsOf(config, idNumber) : 0;
    if (stored)
        std::printf("%s opens with the database password: %lld row(s) of %s\n", kDatabaseFileName, rows,
                    idNumber.c_str());
    std::printf("program folder left in place: %s\n", folder.c_str());
    return read && stored && rows >= 1 ? 0 : 1;
}
