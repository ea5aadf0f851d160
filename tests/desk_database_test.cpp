// The history database: an encrypted file that plain SQLite cannot read,
// created whole or not at all, migrated once, refusing a wrong password or
// an unsafe password file without harm, and storing card reads with the
// table's column rules.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/ostream_sink.h>

#include "DeskLog.h"
#include "GbkText.h"
#include "HistoryPhotoRows.h"
#include "HistoryPage.h"
#include "HistoryQuery.h"
#include "ReadStore.h"
#include "HistorySteps.h"
#include "PorvanSystem.h"
#include "WorkFolder.h"
#include "desk/DeskLogCapture.h"
#include "desk/HistorySibling.h"
#include "uDatebase.h"
#include "uPublic.h"

// Needed by runCommand, which passes this process's environment to the spawned program unchanged,
// so PATH and any variables the tests set reach sqlite3, sqlcipher and the history sibling.
extern char **environ;

namespace fs = std::filesystem;
using namespace porvan;
using porvan::test::LockHolder;

namespace {

// The result of runCommand. exitCode stays -1 when the pipe or the spawn fails or the child does
// not exit normally, so none of these can pass for an exit status such as 0 or 1.
struct CommandResult {
    int exitCode = -1;
    std::string output; // stdout and stderr
};

// Runs a program (found on PATH) with its output captured.
CommandResult runCommand(const std::vector<std::string> &args) {
    // One pipe carries both stdout and stderr of the child. O_CLOEXEC keeps the original ends out
    // of the spawned program, which gets only the dup2 copies on descriptors 1 and 2; a leaked
    // write end would keep the read loop from ever seeing end of file.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null, so a command that reads its input ends at once instead
    // of waiting on the test's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp looks argv[0] up on PATH; rc is an error number, and pid stays -1 when no child
    // was started. The parent then closes its write end before reading: while that end stays open,
    // read could never return 0, even after the child has ended.
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    CommandResult result;
    if (rc != 0) {
        ::close(pipeFds[0]);
        return result;
    }
    // Output is read to end of file before waitpid. A child writing more than the pipe holds would
    // otherwise block on the full pipe while the parent waited for it to exit.
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) result.output.append(buf, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Only a normal exit gives a status; a child killed by a signal leaves exitCode at -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Counts occurrences that do not overlap, each search starting after the last match:
// countOf("aaaa", "aa") is 2, not 3. The tests use it to check that a log message was written
// exactly once.
std::size_t countOf(const std::string &text, const std::string &part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

using porvan::test::DeskLogCapture;

// A card with fixed texts and packed dates; only the ID number and the photo vary. Photo byte i is
// photoSeed + 7 * i, cut to 8 bits by the cast, so seed 1 gives 1, 8, 15, ... and two different
// seeds give photos that differ at every byte.
CardRecord makeCard(const std::string &idNumber, unsigned char photoSeed = 1) {
    CardRecord card{};
    setField(card.Name, "张三");
    setField(card.Sex, "男");
    setField(card.Nation, "汉");
    setField(card.Birth, "19900307");
    setField(card.Address, "北京市东城区景山前街4号");
    setField(card.IdNumber, idNumber);
    setField(card.Authority, "北京市公安局东城分局");
    setField(card.ValidFrom, "20200101");
    setField(card.ValidTo, "20400101");
    for (std::size_t i = 0; i < sizeof card.Photo; ++i) card.Photo[i] = static_cast<unsigned char>(photoSeed + i * 7);
    return card;
}

// Two ID numbers that count as different cards for the repeat rules; kIdA ends in the letter X,
// the only letter in either.
constexpr const char *kIdA = "11010119900307001X";
constexpr const char *kIdB = "110101199003070028";

// Each test gets a fresh work folder, with the history under its standard file name and keyed with
// the default password. It also gets a clock under the test's control: every store reads the clock
// field at the moment it runs, so changing clock.minute between stores gives each store its own
// read time.
class DeskDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        config.file = work.path() / kDatabaseFileName;
        config.password = SecretText(kDefaultDatabasePassword);
        setClock([this] { return clock; });
    }
    // The clock hook is cleared after each test, so no lambda holding this fixture's pointer stays
    // installed once the fixture is gone.
    void TearDown() override { setClock({}); }

    // Start-up as the program runs it: it creates or migrates the file and opens conn, and both
    // the schema and the connection status must be ok. Most tests call it first and then work
    // through conn.
    void start() {
        HistoryStartup s = StartHistoryDatabase(conn, config);
        ASSERT_TRUE(s.schema.ok()) << s.schema.detail;
        ASSERT_TRUE(s.connection.ok()) << s.connection.detail;
    }

    // A read-only connection of its own with the given password, apart from conn; a wrong password
    // makes open throw sql::Error, which some tests expect.
    sql::Database openWith(const char *password) {
        SecretText key(password);
        return sql::Database::open(config.file, sql::OpenMode::ReadOnly, &key);
    }

    // Every row as column name -> text ("NULL" for NULL), by ID.
    std::vector<std::map<std::string, std::string>> rows() {
        // rows() works whether or not conn is open. With conn closed it opens a read-only
        // connection with the default password, so tests can look at the file after close().
        sql::Database own;
        if (!conn.isOpen()) own = openWith(kDefaultDatabasePassword);
        auto st = (conn.isOpen() ? conn.db() : own).prepare("SELECT * FROM ReadHistoryRows ORDER BY ID");
        std::vector<std::map<std::string, std::string>> out;
        while (st.step()) {
            std::map<std::string, std::string> row;
            // A NULL cell becomes the text "NULL", so a test can tell a column stored as NULL from
            // one stored as an empty text.
            for (int i = 0; i < st.columnCount(); ++i) row[st.columnName(i)] = st.isNull(i) ? "NULL" : st.columnText(i);
            out.push_back(std::move(row));
        }
        return out;
    }

    std::string schemaOf(sql::Database &db) {
        // group_concat joins the SQL text of every schema object, ordered by name, into one
        // string; objects whose sql is NULL are left out. Comparing two such strings shows whether
        // a start-up changed any table, view, index or trigger.
        auto st = db.prepare("SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_master ORDER BY name)");
        return st.step() ? st.columnText(0) : "";
    }

    znt::test::WorkFolder work;
    DatabaseConfig config;
    HistoryConnection conn;
    DateTime clock{2024, 5, 1, 10, 0, 0};
};

// A first start creates the file at the current version. A second start finds it current and must
// leave its schema exactly as it was, with no migration logged.
TEST_F(DeskDatabase, NewFileIsMadeAtTheCurrentVersionAndTheNextStartChangesNothing) {
    HistoryStartup first = StartHistoryDatabase(conn, config);
    EXPECT_TRUE(first.created);
    ASSERT_TRUE(first.schema.ok()) << first.schema.detail;
    ASSERT_TRUE(first.connection.ok()) << first.connection.detail;

    auto columns = [&](sql::Database &db) {
        std::vector<std::string> out;
        auto st = db.prepare("PRAGMA table_info(ReadHistoryRows)");
        while (st.step()) out.push_back(st.columnText(1) + " " + st.columnText(2));
        return out;
    };
    // The sixteen columns of the rows' table, ID first; the photo column is absent because photos
    // are kept in a table of their own.
    const std::vector<std::string> created = {
        "ID INTEGER",        "读卡时间 DATETIME",    "身份证号码 VARCHAR(20)", "姓名 VARCHAR(15)",
        "性别 VARCHAR(8)",   "民族 VARCHAR(8)",      "出生日期 DATETIME",      "家庭住址 VARCHAR(35)",
        "签发机关 VARCHAR(30)", "开始有效期 DATETIME", "截止有效期 VARCHAR(20)", "附加信息 VARCHAR(36)",
        "追加地址1 VARCHAR(70)", "追加地址2 VARCHAR(70)", "追加地址3 VARCHAR(70)", "追加地址4 VARCHAR(70)"};
    EXPECT_EQ(columns(conn.db()), created);
    EXPECT_EQ(conn.db().userVersion(), kHistorySchemaVersion);
    EXPECT_TRUE(conn.db().tableExists(kPhotoTable));
    // The ID number, the read time, and the substring searches' name and address.
    EXPECT_EQ(conn.db().queryInt64("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND name IN "
                                   "('ReadHistoryIdNumber', 'ReadHistoryReadTime', 'ReadHistoryName', 'ReadHistoryAddress')",
                                   kHistoryRowsTable),
              4);
    // kHistoryTable names a view over the rows and the photos, not a table.
    EXPECT_EQ(conn.db().queryInt64("SELECT count(*) FROM sqlite_master WHERE type = 'view' AND name = ?", kHistoryTable),
              1);
    // Nothing of the creation is left beside the file.
    for (const auto &entry : fs::directory_iterator(work.path()))
        EXPECT_EQ(entry.path().string().find(".new-"), std::string::npos) << entry.path();

    // Rows before the migration keep their IDs, and a deleted newest ID is not given again.
    EXPECT_EQ(SaveReadRecord(conn, makeCard(kIdA)).id, 1);
    EXPECT_EQ(SaveReadRecord(conn, makeCard(kIdB)).id, 2);
    // The delete goes through the view ReadHistory, not through the rows' table; the photo count
    // that follows shows that the row's photo is removed with it.
    conn.db().run("DELETE FROM ReadHistory WHERE ID = 2");
    EXPECT_EQ(conn.db().queryInt64("SELECT count(*) FROM ReadHistoryPhoto"), 1); // its photo went with it
    // The schema is taken while the file is still as the first start made it, to compare with what
    // the second start leaves.
    const std::string schema = schemaOf(conn.db());
    conn.close();

    // Capture starts only now, so the text seen is the second start's alone.
    DeskLogCapture log;
    HistoryStartup second = StartHistoryDatabase(conn, config);
    EXPECT_FALSE(second.created);
    ASSERT_TRUE(second.schema.ok()) << second.schema.detail;
    EXPECT_EQ(log.text().find("schema version"), std::string::npos) << log.text();
    EXPECT_EQ(columns(conn.db()), created);
    EXPECT_EQ(conn.db().userVersion(), kHistorySchemaVersion);
    EXPECT_EQ(schemaOf(conn.db()), schema);
    EXPECT_NE(schema.find("ReadHistoryInsert"), std::string::npos);
    EXPECT_NE(schema.find("ReadHistoryUpdate"), std::string::npos);
    EXPECT_NE(schema.find("ReadHistoryPhotoDelete"), std::string::npos);
    EXPECT_NE(schema.find("ReadHistoryIdNumber"), std::string::npos);
    EXPECT_NE(schema.find("ReadHistoryName"), std::string::npos); // rebuilt with the rows' table
    EXPECT_NE(schema.find("ReadHistoryAddress"), std::string::npos);
    conn.close();

    // Run twice: nothing changes.
    ASSERT_TRUE(WidenEndDateColumn(config).ok());
    // Calling the column step and the open directly, once more, must also change nothing.
    ASSERT_TRUE(initadoq(conn, config).ok());
    EXPECT_EQ(schemaOf(conn.db()), schema);
    // The result is 3, not 2: the newest ID, 2, was deleted earlier, and the counter goes on past
    // it rather than from the highest row left.
    EXPECT_EQ(SaveReadRecord(conn, makeCard(kIdB)).id, 3);
    auto all = rows();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["身份证号码"], kIdA);
    // Both kept rows have their photos: the one of kIdA and the one just stored.
    EXPECT_EQ(conn.db().queryInt64("SELECT count(*) FROM ReadHistoryPhoto"), 2);
}

// The file on disk is encrypted. Another process with plain SQLite cannot read it, no key or a
// wrong key fails in this process, and the default password opens it with the standard page size.
TEST_F(DeskDatabase, PlainSqliteCannotReadTheFileThePasswordOpensIt) {
    start();
    ASSERT_EQ(SaveReadRecord(conn, makeCard(kIdA)).outcome, SaveOutcome::Appended);
    conn.close();

    // Another process with plain SQLite.
    CommandResult plain = runCommand({"sqlite3", config.file.string(), "SELECT count(*) FROM sqlite_master;"});
    EXPECT_NE(plain.exitCode, 0);
    EXPECT_NE(plain.output.find("not a database"), std::string::npos) << plain.output;
    std::string head = ReadFileToString(config.file).substr(0, 16);
    // A plain SQLite file begins with these 16 bytes, the last of them a NUL; an encrypted file
    // does not.
    EXPECT_NE(head, std::string("SQLite format 3\0", 16));

    // No key, or another key, in this process.
    EXPECT_THROW(sql::Database::open(config.file, sql::OpenMode::ReadOnly, nullptr), sql::Error);
    // With no key, the open itself throws, not only a later query; a wrong key must throw as well.
    try {
        openWith("482958");
        ADD_FAILURE() << "a wrong password opened the file";
    } catch (const sql::Error &e) {
        // A wrong key shows as notADatabase, the same error as for any file that is not a
        // database, and not as some other failure.
        EXPECT_TRUE(e.notADatabase()) << e.what();
    }

    auto db = openWith(kDefaultDatabasePassword);
    EXPECT_EQ(db.queryInt64("SELECT count(*) FROM ReadHistory"), 1);
    // The file was made with the standard page size, sql::kCipherPageSize, not the legacy one of
    // earlier builds.
    EXPECT_EQ(db.queryInt64("PRAGMA cipher_page_size"), sql::kCipherPageSize);
}

// A start-up with the wrong password opens nothing and reports WrongPassword in both statuses. It
// stores no read, writes not one byte of the file and logs neither password.
TEST_F(DeskDatabase, AWrongPasswordIsAClearErrorAndOverwritesNothing) {
    start();
    ASSERT_EQ(SaveReadRecord(conn, makeCard(kIdA)).outcome, SaveOutcome::Appended);
    conn.close();
    // The whole file is kept as bytes after close, so any write by the failed start-up shows up as
    // a difference.
    const std::string before = ReadFileToString(config.file);

    DeskLogCapture log;
    DatabaseConfig wrong{config.file, SecretText("not-the-password")};
    HistoryConnection other;
    HistoryStartup s = StartHistoryDatabase(other, wrong);
    EXPECT_FALSE(s.created);
    EXPECT_EQ(s.schema.error, DbError::WrongPassword);
    EXPECT_EQ(s.connection.error, DbError::WrongPassword);
    EXPECT_NE(s.connection.detail.find("password"), std::string::npos) << s.connection.detail;
    EXPECT_FALSE(other.isOpen());
    SaveResult saved = SaveReadRecord(other, makeCard(kIdB));
    // A store without an open connection is refused with NotStoredError, and that outcome still
    // has a text for the user.
    EXPECT_EQ(saved.outcome, SaveOutcome::NotStoredError);
    EXPECT_FALSE(SaveOutcomeText(saved.outcome).empty());
    EXPECT_EQ(ReadFileToString(config.file), before);
    EXPECT_EQ(log.text().find("not-the-password"), std::string::npos);
    EXPECT_EQ(log.text().find(kDefaultDatabasePassword), std::string::npos);

    // With conn closed, rows() opens the file with the default password, and the one row stored
    // before is still there.
    auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["身份证号码"], kIdA);
}

// One sequence of card reads. Each card is stored in turn, the outcome of each store is checked,
// and rows lists the ID numbers left, ordered by ID.
struct RepeatCase {
    const char *name;
    std::vector<const char *> cards;
    std::vector<SaveOutcome> outcomes;
    std::vector<const char *> rows; // ID numbers by ID
};

class DeskDatabaseRepeat : public DeskDatabase, public ::testing::WithParamInterface<RepeatCase> {};

// A read is compared with the newest row only: the same ID number as the newest refreshes it, and
// any other number appends. With ABA the second A is appended, because B is the newest by then;
// with AABB each second read refreshes.
TEST_P(DeskDatabaseRepeat, OnlyTheNewestRowIsRefreshed) {
    const RepeatCase &c = GetParam();
    start();
    for (std::size_t i = 0; i < c.cards.size(); ++i) {
        // Each store gets its own minute, starting at 10:00:00 for the first, so a refreshed read
        // time can be seen.
        clock.minute = static_cast<int>(i);
        EXPECT_EQ(SaveReadRecord(conn, makeCard(c.cards[i], static_cast<unsigned char>(i))).outcome, c.outcomes[i])
            << "store " << i;
    }
    auto all = rows();
    ASSERT_EQ(all.size(), c.rows.size());
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i]["身份证号码"], c.rows[i]);
    // The last store's time is on the newest row.
    char last[32];
    // The time of the last store: with four cards, as in AABB, it is "2024-05-01 10:03:00".
    std::snprintf(last, sizeof last, "2024-05-01 10:%02zu:00", c.cards.size() - 1);
    EXPECT_EQ(all.back()["读卡时间"], last);
}

using O = SaveOutcome;
INSTANTIATE_TEST_SUITE_P(
    Sequences, DeskDatabaseRepeat,
    ::testing::Values(RepeatCase{"AA", {kIdA, kIdA}, {O::Appended, O::Refreshed}, {kIdA}},
                      RepeatCase{"ABA", {kIdA, kIdB, kIdA}, {O::Appended, O::Appended, O::Appended}, {kIdA, kIdB, kIdA}},
                      RepeatCase{"AABB", {kIdA, kIdA, kIdB, kIdB}, {O::Appended, O::Refreshed, O::Appended, O::Refreshed},
                                 {kIdA, kIdB}}),
    [](const ::testing::TestParamInfo<RepeatCase> &info) { return std::string(info.param.name); });

// A card left on the reader is stored at every poll: within one second its
// read time is already right, and nothing is written.
TEST_F(DeskDatabase, ARefreshWithinTheSameSecondWritesNothing) {
    start();
    clock.minute = 1;
    ASSERT_EQ(SaveReadRecord(conn, makeCard(kIdA)).outcome, SaveOutcome::Appended);
    auto other = openWith(kDefaultDatabasePassword);
    const std::int64_t version = other.queryInt64("PRAGMA data_version");
    // Three refreshes at 10:01:00, the same second as the append.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(SaveReadRecord(conn, makeCard(kIdA)).outcome, SaveOutcome::Refreshed);
    EXPECT_EQ(other.queryInt64("PRAGMA data_version"), version);
    clock.minute = 2;
    // A minute later the refresh must write the new read time, so data_version moves.
    EXPECT_EQ(SaveReadRecord(conn, makeCard(kIdA)).outcome, SaveOutcome::Refreshed);
    EXPECT_NE(other.queryInt64("PRAGMA data_version"), version);
    auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["读卡时间"], "2024-05-01 10:02:00");
}

// Each text is cut to its column's width, counted in characters rather than bytes. Dates are
// stored as YYYY-MM-DD, and the photo goes to ReadHistoryPhoto under the row's ID rather than into
// a column of the row.
TEST_F(DeskDatabase, TextsAreCutToTheirWidthInCharactersAndThePhotoKeptApart) {
    start();
    CardRecord card = makeCard(kIdA);
    const std::string name = "欧阳娜娜欧阳娜娜欧阳娜娜欧阳娜"; // 15 characters, 30 GBK bytes
    setField(card.Name, name);
    const std::string address35 = std::string("北京市朝阳区") + "建国门外大街一号国际贸易中心写字楼二座三十层三零零一室" + "甲乙";
    // In UTF-8 each of these Chinese characters takes 3 bytes, so 35 characters are 105 bytes; 35
    // is the address column's width.
    ASSERT_EQ(address35.size(), 35u * 3);
    setField(card.Address, address35);            // 70 GBK bytes: all 35 characters
    std::memset(card.Authority, 'A', sizeof card.Authority); // a full field, no zero
    std::memset(card.Reserve, 'r', sizeof card.Reserve);     // 37 characters
    setField(card.NewAddress, address35 + address35);        // cut at 70 GBK bytes: 35 characters
    setField(card.ValidTo, "长期");
    ASSERT_EQ(SaveReadRecord(conn, card).outcome, SaveOutcome::Appended);

    auto row = rows().at(0);
    EXPECT_EQ(row["姓名"], name);
    EXPECT_EQ(row["家庭住址"], address35);
    // A field with no terminating zero is read to its end and stored as 30 characters, the width
    // of 签发机关.
    EXPECT_EQ(row["签发机关"], std::string(30, 'A'));
    // The field holds 37 characters and 36 are stored: the width of 附加信息.
    EXPECT_EQ(row["附加信息"], std::string(36, 'r'));
    // Cut at 70 GBK bytes, the doubled address keeps 35 characters, not the column's 70.
    EXPECT_EQ(row["追加地址1"], address35);
    EXPECT_EQ(row["截止有效期"], "长期");
    // The packed dates 19900307 and 20200101 are stored as 1990-03-07 and 2020-01-01.
    EXPECT_EQ(row["出生日期"], "1990-03-07");
    EXPECT_EQ(row["开始有效期"], "2020-01-01");
    EXPECT_EQ(row["读卡时间"], "2024-05-01 10:00:00");
    // The card's empty 追加地址2 is stored as NULL, not as an empty text.
    EXPECT_EQ(row["追加地址2"], "NULL");
    EXPECT_EQ(row.count(kPhotoColumn), 0u);

    auto db = openWith(kDefaultDatabasePassword);
    auto st = db.prepare("SELECT 照片信息 FROM ReadHistoryPhoto WHERE ID = ?");
    st.bind(1, 1);
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.columnBlob(0), std::string(reinterpret_cast<const char *>(card.Photo), sizeof card.Photo));

    // cutToChars counts characters: "a中b" cut to 2 keeps "a中". A limit above the length keeps the
    // whole text, and 0 gives an empty one.
    EXPECT_EQ(cutToChars("a中b", 2), "a中");
    EXPECT_EQ(cutToChars("中文", 5), "中文");
    EXPECT_EQ(cutToChars("中文", 0), "");
}

// One card's three date fields and the outcome of its store; for a stored card, also the texts
// expected in the three date columns.
struct DateCase {
    const char *name;
    const char *birth, *validFrom, *validTo;
    SaveOutcome outcome;
    const char *storedBirth, *storedFrom, *storedTo;
};

class DeskDatabaseDates : public DeskDatabase, public ::testing::WithParamInterface<DateCase> {};

// A card whose birth or start date is not a real date, or is a text, is not stored at all, and the
// log says "not stored". A card that is stored has its dates converted.
TEST_P(DeskDatabaseDates, DatesAreCheckedAndAFailedStoreIsReported) {
    const DateCase &c = GetParam();
    start();
    CardRecord card = makeCard(kIdA);
    setField(card.Birth, c.birth);
    setField(card.ValidFrom, c.validFrom);
    setField(card.ValidTo, c.validTo);
    DeskLogCapture log;
    SaveResult r = SaveReadRecord(conn, card);
    EXPECT_EQ(r.outcome, c.outcome) << r.detail;
    auto all = rows();
    // A refused card leaves neither a row nor a photo: the two are written together or not at all.
    if (c.outcome == SaveOutcome::NotStoredDates) {
        EXPECT_TRUE(all.empty());
        EXPECT_EQ(conn.db().queryInt64("SELECT count(*) FROM ReadHistoryPhoto"), 0);
        EXPECT_NE(log.text().find("not stored"), std::string::npos) << log.text();
        EXPECT_FALSE(SaveOutcomeText(r.outcome).empty());
        return;
    }
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["出生日期"], c.storedBirth);
    EXPECT_EQ(all[0]["开始有效期"], c.storedFrom);
    EXPECT_EQ(all[0]["截止有效期"], c.storedTo);
}

// Birth and start must each be a real date or empty, while the end date may be any text ("长期", or
// 20301332 kept as it is). Empty dates give NULL for birth and start but an empty text for the
// end. February 30 and eight spaces are refused like any other non-date.
INSTANTIATE_TEST_SUITE_P(
    Cards, DeskDatabaseDates,
    ::testing::Values(
        DateCase{"AllDates", "19900307", "20200101", "20301231", O::Appended, "1990-03-07", "2020-01-01", "2030-12-31"},
        DateCase{"EndAsText", "19900307", "20200101", "长期", O::Appended, "1990-03-07", "2020-01-01", "长期"},
        DateCase{"EndNoRealDate", "19900307", "20200101", "20301332", O::Appended, "1990-03-07", "2020-01-01",
                 "20301332"},
        DateCase{"EmptyDatesStoreNull", "", "", "", O::Appended, "NULL", "NULL", ""},
        DateCase{"BirthNoRealDate", "19901332", "20200101", "20301231", O::NotStoredDates, "", "", ""},
        DateCase{"BirthFebruary30", "20240230", "20200101", "20301231", O::NotStoredDates, "", "", ""},
        DateCase{"StartAsText", "19900307", "长期", "20301231", O::NotStoredDates, "", "", ""},
        DateCase{"StartBlanks", "19900307", "        ", "20301231", O::NotStoredDates, "", "", ""}),
    [](const ::testing::TestParamInfo<DateCase> &info) { return std::string(info.param.name); });

// PackedDateToText converts packed digits by kind. Kind 4 turns YYYYMMDD into YYYY-MM-DD. Kind 1
// converts YYYYMMDDhhmmss and shows a midnight as the date alone. Kind 3 is the same but drops
// three digits after the seconds. Kind 2 converts hhmmss. Any other kind gives an empty text, and
// input that is not a real date or time comes back unchanged.
TEST(DeskPackedDate, AllKindsTheMidnightRuleAndInvalidInput) {
    struct Case {
        const char *text;
        int kind;
        const char *expected;
    };
    const Case cases[] = {
        {"20050714", 4, "2005-07-14"},
        {"20051332", 4, "20051332"},
        {"20240229", 4, "2024-02-29"},
        {"20230229", 4, "20230229"},
        {"2005071", 4, "2005071"},
        {"2005a714", 4, "2005a714"},
        {"200507141", 4, "2005-07-14"}, // only the positions count
        {"", 4, ""},
        {"20240501103005", 1, "2024-05-01 10:30:05"},
        {"20240501000000", 1, "2024-05-01"},
        {"20240501240000", 1, "20240501240000"},
        {"20240501103005123", 3, "2024-05-01 10:30:05"},
        {"20240501000000999", 3, "2024-05-01"},
        {"2024050110300512x", 3, "2024050110300512x"},
        {"103005", 2, "10:30:05"},
        {"000000", 2, "00:00:00"},
        {"236000", 2, "236000"},
        {"20050714", 0, ""},
        {"20050714", 5, ""},
    };
    // The text and the kind are printed with a failure, so each case can be told apart.
    for (const Case &c : cases) EXPECT_EQ(PackedDateToText(c.text, c.kind), c.expected) << c.text << " kind " << c.kind;
}

// ---- the password setting --------------------------------------------------------

struct PasswordFileCase {
    const char *name;
    const char *content; // nullptr: no file
    // Permission bits set with chmod after the file is written; not used when content is nullptr.
    mode_t mode;
    // Whether loadDatabaseConfig must succeed; when it does, password is the one expected.
    bool ok;
    const char *password;
};

class DeskDatabasePasswordFile : public DeskDatabase, public ::testing::WithParamInterface<PasswordFileCase> {};

// Only a regular file that its owner alone may read or write is used, and the password is its
// first line without the line end. A missing file gives the default password. Anything else is
// refused with PasswordSetting and an empty password, and the log names the file but not its
// content.
TEST_P(DeskDatabasePasswordFile, OnlyAnOwnerOnlyFileIsUsed) {
    const PasswordFileCase &c = GetParam();
    const fs::path file = work.path() / kDatabasePasswordFileName;
    if (c.content) {
        ASSERT_TRUE(WriteStringToFile(file, c.content, false));
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    }
    DeskLogCapture log;
    DatabaseConfig loaded;
    DbStatus s = loadDatabaseConfig(loaded, work.path());
    EXPECT_EQ(s.ok(), c.ok) << s.detail;
    if (c.ok) {
        EXPECT_EQ(loaded.password.view(), c.password);
    } else {
        EXPECT_EQ(s.error, DbError::PasswordSetting);
        EXPECT_TRUE(loaded.password.empty());
        EXPECT_NE(log.text().find(kDatabasePasswordFileName), std::string::npos);
        // Checked only for a non-empty content, since the empty text is found in any log.
        if (c.content && *c.content) {
            EXPECT_EQ(log.text().find(c.content), std::string::npos);
        }
    }
    // The history's path is set whether the password was accepted or not.
    EXPECT_EQ(loaded.file, work.path() / kDatabaseFileName);
}

// 0600 and 0400 are accepted. Any bit for group or others is refused, write alone (0620) as well.
// "\r\n" ends a line like "\n", inner spaces stay, and an empty first line is refused even when a
// second line follows.
INSTANTIATE_TEST_SUITE_P(
    Files, DeskDatabasePasswordFile,
    ::testing::Values(PasswordFileCase{"Missing", nullptr, 0, true, kDefaultDatabasePassword},
                      PasswordFileCase{"OwnerOnly", "pa ss 口令\n", 0600, true, "pa ss 口令"},
                      PasswordFileCase{"OwnerReadOnly", "secret\r\nsecond line\n", 0400, true, "secret"},
                      PasswordFileCase{"GroupReads", "secret", 0640, false, ""},
                      PasswordFileCase{"OthersRead", "secret", 0604, false, ""},
                      PasswordFileCase{"EveryoneReads", "secret", 0644, false, ""},
                      PasswordFileCase{"GroupWrites", "secret", 0620, false, ""},
                      PasswordFileCase{"Empty", "", 0600, false, ""},
                      PasswordFileCase{"EmptyFirstLine", "\nsecret\n", 0600, false, ""}),
    [](const ::testing::TestParamInfo<PasswordFileCase> &info) { return std::string(info.param.name); });

// A password file that is a link (even to an owner-only file), a directory or a FIFO is refused
// with PasswordSetting.
TEST_F(DeskDatabase, APasswordFileThatIsALinkAFolderOrAFifoIsRefused) {
    const fs::path target = work.path() / "elsewhere";
    ASSERT_TRUE(WriteStringToFile(target, "secret", false));
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    fs::create_symlink(target, work.path() / kDatabasePasswordFileName);
    DatabaseConfig loaded;
    EXPECT_EQ(loadDatabaseConfig(loaded, work.path()).error, DbError::PasswordSetting);
    fs::remove(work.path() / kDatabasePasswordFileName);
    fs::create_directory(work.path() / kDatabasePasswordFileName);
    EXPECT_EQ(loadDatabaseConfig(loaded, work.path()).error, DbError::PasswordSetting);
    fs::remove(work.path() / kDatabasePasswordFileName);
    ASSERT_EQ(::mkfifo((work.path() / kDatabasePasswordFileName).c_str(), 0600), 0);
    EXPECT_EQ(loadDatabaseConfig(loaded, work.path()).error, DbError::PasswordSetting); // and no wait for a writer
}

// A password from the file keys a new history: the default password no longer opens it, the file's
// password does, and the log holds no part of that password.
TEST_F(DeskDatabase, AnotherPasswordKeysTheFileAndTheDefaultNoLongerOpensIt) {
    const fs::path file = work.path() / kDatabasePasswordFileName;
    ASSERT_TRUE(WriteStringToFile(file, "S3cret-口令\n", false));
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    DeskLogCapture log;
    ASSERT_TRUE(loadDatabaseConfig(config, work.path()).ok());
    start();
    ASSERT_TRUE(SaveReadRecord(conn, makeCard(kIdA)).stored());
    conn.close();
    EXPECT_THROW(openWith(kDefaultDatabasePassword), sql::Error);
    EXPECT_EQ(openWith("S3cret-口令").queryInt64("SELECT count(*) FROM ReadHistory"), 1);
    EXPECT_EQ(log.text().find("S3cret"), std::string::npos);
}

// ---- start-up failures --------------------------------------------------------------

TEST_F(DeskDatabase, AFailedCreationLeavesNoFile) {
    // The folder does not exist, so creation fails with Failed. Start-up then fails both statuses,
    // and neither the folder nor a file is made.
    config.file = work.path() / "missing-folder" / kDatabaseFileName;
    DbStatus s;
    EXPECT_FALSE(CreateDatabaseFile(config, s));
    EXPECT_EQ(s.error, DbError::Failed);
    HistoryStartup startup = StartHistoryDatabase(conn, config);
    EXPECT_FALSE(startup.schema.ok());
    EXPECT_FALSE(startup.connection.ok());
    EXPECT_FALSE(fs::exists(config.file));
    EXPECT_FALSE(fs::exists(config.file.parent_path()));
    // Stores after a failed start are refused with an outcome rather than thrown.
    EXPECT_EQ(SaveReadRecord(conn, makeCard(kIdA)).outcome, SaveOutcome::NotStoredError);
}

// A zero-byte file is taken as a new database. Start-up gives it the tables and the current
// version, and it is encrypted afterwards, since plain sqlite3 then fails on it.
TEST_F(DeskDatabase, AFileWithoutTablesGetsThemAtStartUp) {
    ASSERT_TRUE(WriteStringToFile(config.file, "", false)); // an empty database
    start();
    EXPECT_EQ(conn.db().userVersion(), kHistorySchemaVersion);
    EXPECT_EQ(SaveReadRecord(conn, makeCard(kIdA)).outcome, SaveOutcome::Appended);
    conn.close();
    EXPECT_NE(runCommand({"sqlite3", config.file.string(), "SELECT count(*) FROM sqlite_master;"}).exitCode, 0);
}

// A ReadHistory table of an unknown layout with no schema version makes the migration fail, which
// is reported as Failed and logged, and the file keeps every byte. The connection still opens, so
// each later store fails on its own with NotStoredError.
TEST_F(DeskDatabase, AFailedMigrationIsReportedAndTheConnectionStillOpens) {
    {
        // A table of another layout, no schema version.
        auto db = sql::Database::open(config.file, sql::OpenMode::ReadWriteCreate, &config.password);
        db.exec("CREATE TABLE ReadHistory(x TEXT)");
    }
    const std::string before = ReadFileToString(config.file);
    DeskLogCapture log;
    HistoryStartup s = StartHistoryDatabase(conn, config);
    EXPECT_FALSE(s.created);
    EXPECT_EQ(s.schema.error, DbError::Failed);
    EXPECT_NE(log.text().find("migration failed"), std::string::npos) << log.text();
    EXPECT_TRUE(s.connection.ok()) << s.connection.detail;
    EXPECT_TRUE(conn.isOpen());
    EXPECT_EQ(ReadFileToString(config.file), before);
    // Stores then fail one by one, reported.
    EXPECT_EQ(SaveReadRecord(conn, makeCard(kIdA)).outcome, SaveOutcome::NotStoredError);
}

// ---- cipher settings and the file of earlier builds -----------------------------

// Debian's sqlcipher command (SQLCipher 3) in its own process, given
// nothing but the key.
CommandResult sqlcipherWithKeyAlone(const fs::path &file, const std::string &sql) {
    // The key is a literal in the SQL, not config.password, so only files keyed with that text
    // open. The command's own error text, such as "not a database", comes back in output.
    return runCommand({"sqlcipher", "-batch", file.string(), "PRAGMA key = '482957'; " + sql});
}

// The key alone, with the command's default cipher settings, reads a file made by this program:
// one row, whose photo is 1024 bytes long through the view. A different key gives "not a
// database".
TEST_F(DeskDatabase, TheKeyAloneOpensTheFileInTheSqlcipherCommand) {
    start();
    ASSERT_EQ(SaveReadRecord(conn, makeCard(kIdA)).outcome, SaveOutcome::Appended);
    conn.close();
    CommandResult r = sqlcipherWithKeyAlone(config.file, "SELECT count(*), length(照片信息) FROM ReadHistory;");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("1|1024"), std::string::npos) << r.output;
    CommandResult wrong = runCommand({"sqlcipher", "-batch", config.file.string(),
                                      "PRAGMA key = '482958'; SELECT count(*) FROM ReadHistory;"});
    EXPECT_NE(wrong.output.find("not a database"), std::string::npos) << wrong.output;
}

// A file as earlier builds made it: 4096-byte pages, the rows in a table
// ReadHistory of schema version 2 beside the photos, in the write-ahead log.
void makeEarlierBuildFile(const DatabaseConfig &config, int rows) {
    // Opened with sql::kLegacyCipherPageSize, the page size of earlier builds, so the file cannot
    // be read with the standard settings until it is converted.
    auto db = sql::Database::open(config.file, sql::OpenMode::ReadWriteCreate, &config.password, 5000,
                                  sql::kLegacyCipherPageSize);
    db.exec("CREATE TABLE ReadHistory(ID INTEGER PRIMARY KEY AUTOINCREMENT,读卡时间 DATETIME,身份证号码 VARCHAR(20),"
            "姓名 VARCHAR(15),性别 VARCHAR(8),民族 VARCHAR(8),出生日期 DATETIME,家庭住址 VARCHAR(35),"
            "签发机关 VARCHAR(30),开始有效期 DATETIME,截止有效期 VARCHAR(20),附加信息 VARCHAR(36),"
            "追加地址1 VARCHAR(70),追加地址2 VARCHAR(70),追加地址3 VARCHAR(70),追加地址4 VARCHAR(70));"
            "CREATE TABLE ReadHistoryPhoto(ID INTEGER PRIMARY KEY, 照片信息 BLOB NOT NULL);"
            "CREATE INDEX ReadHistoryIdNumber ON ReadHistory(身份证号码);"
            "CREATE INDEX ReadHistoryReadTime ON ReadHistory(读卡时间);"
            "CREATE TRIGGER ReadHistoryPhotoDelete AFTER DELETE ON ReadHistory "
            "BEGIN DELETE FROM ReadHistoryPhoto WHERE ID = old.ID; END;"
            "PRAGMA user_version = 2; PRAGMA journal_mode = WAL;");
    for (int i = 1; i <= rows; ++i) {
        // Row i gets the read-time second i % 10 and an ID number ending in 10 + i (row 1 ends in
        // "11"), plus an end-date text that fits its column.
        db.run("INSERT INTO ReadHistory(读卡时间,身份证号码,姓名,截止有效期,追加地址1) VALUES(?,?,?,?,?)",
               "2024-05-01 10:00:0" + std::to_string(i % 10), "1101011990030700" + std::to_string(10 + i),
               "姓名" + std::to_string(i), "长期有效的截止日期文本12345", "新址" + std::to_string(i));
        // Each photo is 1024 bytes of value i with a leading zero byte. CAST AS BLOB stores it as
        // a blob, and the zero at its start would show any copy that treated it as a text.
        std::string photo(1024, static_cast<char>(i));
        photo[0] = '\0';
        db.run("INSERT INTO ReadHistoryPhoto(ID, 照片信息) VALUES(?, CAST(? AS BLOB))", db.lastInsertRowId(), photo);
    }
    // Deleting the highest ID leaves rows - 1 rows: with 40, IDs 1 to 39 remain, and the next
    // store must get 41.
    db.run("DELETE FROM ReadHistory WHERE ID = ?", rows); // the counter must stay above it
}

// Every row of the hand-off's view as text (photos as hex), by ID.
std::string handOffRows(sql::Database &db) {
    // Reads the view ReadHistory, which exists only after the migration. NULL shows as "NULL" and
    // photos as hex, with each cell followed by '|'.
    auto st = db.prepare("SELECT ID,读卡时间,身份证号码,姓名,截止有效期,hex(照片信息),追加地址1 FROM ReadHistory ORDER BY ID");
    std::string out;
    while (st.step()) {
        for (int i = 0; i < st.columnCount(); ++i) out += (st.isNull(i) ? "NULL" : st.columnText(i)) + "|";
        out += "\n";
    }
    return out;
}

// A legacy file of 40 rows is first opened as it is, then converted to the standard cipher
// settings and migrated in a single start-up. Every row and photo reads the same through the view,
// the file is in WAL mode and owner-only, and no copy is left behind.
TEST_F(DeskDatabase, AFileOfEarlierBuildsOpensAndIsConvertedAtStartUpWithNothingLost) {
    makeEarlierBuildFile(config, 40);
    // Before conversion the key alone cannot read the file, because its page size is not the
    // default.
    ASSERT_NE(sqlcipherWithKeyAlone(config.file, "SELECT count(*) FROM ReadHistory;").exitCode, 0);
    std::string expected;
    {
        // What the rows were, through the view the migration will add.
        auto db = sql::Database::open(config.file, sql::OpenMode::ReadWrite, &config.password, 5000,
                                      sql::kLegacyCipherPageSize);
        // The expected text is built from the old tables joined by ID, in the same column order
        // and format as handOffRows, so the two strings can be compared whole.
        auto st = db.prepare("SELECT r.ID,r.读卡时间,r.身份证号码,r.姓名,r.截止有效期,hex(p.照片信息),r.追加地址1 FROM "
                             "ReadHistory r LEFT JOIN ReadHistoryPhoto p ON p.ID = r.ID ORDER BY r.ID");
        while (st.step()) {
            for (int i = 0; i < st.columnCount(); ++i) expected += (st.isNull(i) ? "NULL" : st.columnText(i)) + "|";
            expected += "\n";
        }
    }
    {
        // Opened as it is, and said so.
        DeskLogCapture log;
        ASSERT_TRUE(initadoq(conn, config).ok());
        EXPECT_NE(log.text().find("4096-byte pages of earlier builds"), std::string::npos) << log.text();
        conn.close();
    }

    DeskLogCapture log;
    std::vector<std::string> told;
    HistoryStartup s = StartHistoryDatabase(conn, config, {std::chrono::seconds(30), [&](const std::string &text) {
                                                               told.push_back(text);
                                                           }});
    ASSERT_TRUE(s.schema.ok()) << s.schema.detail;
    ASSERT_TRUE(s.connection.ok()) << s.connection.detail;
    // Both the conversion and the migration are announced with a single text.
    EXPECT_EQ(told, std::vector<std::string>{std::string(StartupChangeText())}); // once, for both changes
    EXPECT_NE(log.text().find("now has the standard cipher settings"), std::string::npos) << log.text();
    EXPECT_EQ(conn.db().queryInt64("PRAGMA cipher_page_size"), sql::kCipherPageSize);
    EXPECT_EQ(conn.db().userVersion(), kHistorySchemaVersion);
    EXPECT_EQ(handOffRows(conn.db()), expected);
    EXPECT_NE(log.text().find("integrity"), std::string::npos) << log.text();
    // In the write-ahead log again: a sibling's read does not keep the store out.
    sql::Statement mode = conn.db().prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.columnText(0), "wal");
    mode = sql::Statement();
    // A read transaction on another connection stays open across the store. In WAL mode a reader
    // does not hold back the writer, and this reader sees its 39 rows.
    sql::Database sibling = sql::Database::open(config.file, sql::OpenMode::ReadOnly, &config.password);
    sibling.exec("BEGIN");
    EXPECT_EQ(sibling.queryInt64("SELECT count(*) FROM ReadHistory"), 39);
    ReadStore store(conn);
    SaveResult stored = store.save(makeCard(kIdA));
    EXPECT_EQ(stored.outcome, SaveOutcome::Appended) << stored.detail;
    EXPECT_EQ(stored.id, 41); // the deleted newest ID is not given again
    sibling.exec("COMMIT");
    sibling.close();
    conn.close();

    // 40 rows: the 39 kept plus the one just stored, each with a 1024-byte photo, so 40 * 1024 =
    // 40960.
    CommandResult r = sqlcipherWithKeyAlone(config.file, "SELECT count(*), sum(length(照片信息)) FROM ReadHistory;");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("40|40960"), std::string::npos) << r.output;
    struct stat st {};
    ASSERT_EQ(::stat(config.file.c_str(), &st), 0);
    // The converted file takes the original's place with owner-only permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const auto &entry : fs::directory_iterator(work.path()))
        EXPECT_EQ(entry.path().string().find(".new-"), std::string::npos) << entry.path();
}

// While another connection holds the legacy file open, start-up does not wait for it. The file is
// used with its earlier page size, and the log says so. The next start, with the file free,
// converts it.
TEST_F(DeskDatabase, AFileOfEarlierBuildsInUseElsewhereIsUsedAsItIsAndConvertedLater) {
    makeEarlierBuildFile(config, 3);
    auto other = sql::Database::open(config.file, sql::OpenMode::ReadWrite, &config.password, 5000,
                                     sql::kLegacyCipherPageSize);
    other.queryInt64("SELECT count(*) FROM ReadHistory"); // holds the file open in the write-ahead log
    DeskLogCapture log;
    // A wait bounded at 300 ms, with no notice callback.
    StartupWait wait{std::chrono::milliseconds(300), {}};
    HistoryStartup s = StartHistoryDatabase(conn, config, wait);
    ASSERT_TRUE(s.schema.ok()) << s.schema.detail;
    ASSERT_TRUE(s.connection.ok()) << s.connection.detail;
    EXPECT_NE(log.text().find("stays with its earlier cipher settings"), std::string::npos) << log.text();
    EXPECT_EQ(conn.db().queryInt64("PRAGMA cipher_page_size"), sql::kLegacyCipherPageSize);
    // Three rows were made and the highest deleted, leaving 2.
    EXPECT_EQ(conn.db().queryInt64("SELECT count(*) FROM ReadHistory"), 2);
    conn.close();
    other.close();
    start();
    EXPECT_EQ(conn.db().queryInt64("PRAGMA cipher_page_size"), sql::kCipherPageSize);
    // After the conversion, both rows' photos read 1024 bytes through the view.
    EXPECT_EQ(conn.db().queryInt64("SELECT count(*) FROM ReadHistory WHERE length(照片信息) = 1024"), 2);
}

// A conversion that fails on spoilt pages returns an error and logs no success. It keeps the
// original file and leaves no partial copy.
TEST_F(DeskDatabase, AConversionThatFailsLeavesNoCopyBesideTheHistory) {
    makeEarlierBuildFile(config, 40);
    // Every page but the first (the schema) spoilt: the file opens, the
    // copy is begun and fails on the rows.
    {
        std::fstream f(config.file, std::ios::in | std::ios::out | std::ios::binary);
        const auto size = static_cast<std::streamoff>(fs::file_size(config.file));
        ASSERT_GT(size, 4 * sql::kLegacyCipherPageSize);
        // One byte at offset 1000 of each page after the first is overwritten with 0x5A. The first
        // page, which holds the schema, stays readable, so the copy starts before it fails.
        for (std::streamoff at = sql::kLegacyCipherPageSize + 1000; at < size; at += sql::kLegacyCipherPageSize) {
            f.seekp(at);
            f.put('\x5A');
        }
    }
    DeskLogCapture log;
    EXPECT_FALSE(ConvertToStandardCipher(config).ok());
    EXPECT_EQ(log.text().find("now has the standard cipher settings"), std::string::npos) << log.text();
    EXPECT_TRUE(fs::exists(config.file));
    for (const auto &entry : fs::directory_iterator(work.path()))
        EXPECT_EQ(entry.path().string().find(".new-"), std::string::npos) << entry.path();
}

// A history whose user_version is above this program's is refused with a message and left
// unwritten.
TEST_F(DeskDatabase, AHistoryOfANewerVersionIsRefusedAndLeftAsItIs) {
    start();
    conn.close();
    {
        auto db = sql::Database::open(config.file, sql::OpenMode::ReadWrite, &config.password);
        db.setUserVersion(kHistorySchemaVersion + 1);
        // The journal mode is set to DELETE, so any write by the refused start-up, such as a
        // switch to WAL, would show.
        db.exec("PRAGMA journal_mode = DELETE");
    }
    HistoryStartup s = StartHistoryDatabase(conn, config);
    EXPECT_FALSE(s.schema.ok());
    EXPECT_NE(s.schema.detail.find("newer than this program's"), std::string::npos) << s.schema.detail;
    conn.close();
    // Not written: neither the version nor the journal mode changed.
    auto db = openWith(kDefaultDatabasePassword);
    EXPECT_EQ(db.userVersion(), kHistorySchemaVersion + 1);
    sql::Statement mode = db.prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.columnText(0), "delete");
}

// ---- the hand-off's ReadHistory --------------------------------------------------

// A test sibling run to its end.
CommandResult runSibling(const std::vector<std::string> &args) {
    // PORVAN_HISTORY_SIBLING, the sibling's path, comes first, and the test's arguments follow.
    std::vector<std::string> all{PORVAN_HISTORY_SIBLING};
    all.insert(all.end(), args.begin(), args.end());
    return runCommand(all);
}

// The whole file as bytes; a file that cannot be opened gives an empty text.
std::string fileText(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Two lower-case hex digits per byte, high half first: "\x0A\xFF" gives "0aff".
std::string hexOf(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) (out += digits[c >> 4]) += digits[c & 15];
    return out;
}

TEST_F(DeskDatabase, ReadHistoryIsTheCreateStatementsSeventeenColumnsInTheirOrder) {
    start();
    std::vector<std::string> names;
    auto st = conn.db().prepare("PRAGMA table_info(ReadHistory)");
    while (st.step()) names.push_back(st.columnText(1));
    std::vector<std::string> expected;
    for (const auto &c : kHistoryColumns) expected.emplace_back(c.name);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(expected[12], kPhotoColumn);
}

// A separate program imports rows into the view named by TableName and backs them up through the
// query text StrSql, both set in an ini file. The backup must return the imported rows byte for
// byte.
TEST_F(DeskDatabase, ASiblingImportsThroughTableNameAndBacksUpThroughStrSqlByteForByte) {
    start();
    ASSERT_EQ(SaveReadRecord(conn, makeCard(kIdA, 9)).id, 1); // a row of the program's own
    conn.close();

    // Rows of 17 fields: IDs given and one left to the database, texts with
    // tabs, quotes and line ends, photos of every byte value, no photo.
    auto text = [](std::string_view t) { return "T" + hexOf(t); };
    // 1024 bytes running from 0 to 255 four times, so every byte value appears in the photo.
    std::string allBytes;
    for (int i = 0; i < 1024; ++i) allBytes += static_cast<char>(i % 256);
    // Cells as written here: "I" and a number for an ID, "T" and hex for a text, "B" and hex for a
    // blob, "N" for NULL. The hex keeps the tabs and line ends of the texts from breaking the
    // tab-separated line.
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 3; ++i) {
        // Row 0 has ID 5 and the full photo. Row 1 has ID 9, no photo, and a name holding a quote
        // and a tab. Row 2 has no ID and the photo from byte 2 on, 1022 bytes. Each row has 17
        // cells, one per column of the view.
        std::vector<std::string> r{i == 2 ? "N" : "I" + std::to_string(5 + i * 4), text("2024-05-0" + std::to_string(i + 1) + " 08:00:00"),
                                   text("4401011990010" + std::to_string(i) + "0012"), text(i == 1 ? "O'Brien\t王" : "李四"),
                                   text("男"), text("汉"), text("1990-01-01"), text("广州市\n天河区"), text("广州市公安局"),
                                   text("2010-01-01"), text("长期"), "N",
                                   i == 1 ? "N" : "B" + hexOf(allBytes.substr(static_cast<std::size_t>(i))),
                                   text("新址"), "N", "N", text("")};
        rows.push_back(r);
    }
    // Cells joined by tabs, each row ending in "\n".
    auto lines = [](const std::vector<std::vector<std::string>> &rs) {
        std::string out;
        for (const auto &r : rs) {
            for (std::size_t i = 0; i < r.size(); ++i) out += (i ? "\t" : "") + r[i];
            out += "\n";
        }
        return out;
    };
    const fs::path importFile = work.path() / "in.rows";
    const fs::path ini = work.path() / "InOut.ini";
    {
        std::ofstream(importFile, std::ios::binary) << lines(rows);
    }
    // XmlName is the rows file, DbName the history, DbPass its password and TableName the view to
    // import into.
    ASSERT_TRUE(IniWriteText("sys", "XmlName", importFile.string(), ini));
    ASSERT_TRUE(IniWriteText("sys", "DbName", config.file.string(), ini));
    ASSERT_TRUE(IniWriteText("sys", "DbPass", kDefaultDatabasePassword, ini));
    ASSERT_TRUE(IniWriteText("sys", "TableName", kHistoryTable, ini));
    CommandResult imported = runSibling({"import", ini.string()});
    ASSERT_EQ(imported.exitCode, 0) << imported.output;

    // The program sees them in its own tables, photos included.
    ASSERT_TRUE(initadoq(conn, config).ok());
    // 4 rows: the program's own and the 3 imported. Only 3 photos, since imported row 1 has none.
    EXPECT_EQ(conn.db().queryInt64("SELECT count(*) FROM ReadHistoryRows"), 4);
    EXPECT_EQ(conn.db().queryInt64("SELECT count(*) FROM ReadHistoryPhoto"), 3);
    // The next ID is 11: the imported IDs given were 5 and 9, and the row without one got 10.
    EXPECT_EQ(SaveReadRecord(conn, makeCard(kIdB)).id, 11);
    conn.close();

    // The backup of the imported rows (a search) gives back the same bytes;
    // the row without an ID got the next one.
    rows[2][0] = "I10";
    const fs::path backupFile = work.path() / "out.rows";
    ASSERT_TRUE(IniWriteText("sys", "XmlName", backupFile.string(), ini));
    // The expected backup gives the row that had no ID the ID the database assigned, 10. The
    // search is on the ID-number prefix of the three imported rows only; the program's own row
    // starts with other digits.
    HistoryQuery search = HistoryQuery::search({.idNumber = "44010119900"});
    ASSERT_TRUE(IniWriteText("sys", "StrSql", search.strSql(), ini));
    CommandResult backup = runSibling({"backup", ini.string()});
    ASSERT_EQ(backup.exitCode, 0) << backup.output;
    EXPECT_EQ(fileText(backupFile), lines(rows));

    // All records: the program's own rows carry their photos too.
    ASSERT_TRUE(IniWriteText("sys", "StrSql", HistoryQuery::allRecords().strSql(), ini));
    ASSERT_EQ(runSibling({"backup", ini.string()}).exitCode, 0);
    const std::string all = fileText(backupFile);
    // Five lines: the program's row 1, the three imported rows, and the row of kIdB stored with ID
    // 11.
    ASSERT_EQ(std::count(all.begin(), all.end(), '\n'), 5);
    CardRecord own = makeCard(kIdA, 9);
    // The program's own photo, made from seed 9, appears as a blob cell between tabs.
    EXPECT_NE(all.find("\tB" + hexOf(std::string_view(reinterpret_cast<const char *>(own.Photo), sizeof own.Photo)) + "\t"),
              std::string::npos);

    // A delete through the view takes the row and its photo.
    ASSERT_TRUE(initadoq(conn, config).ok());
    // A delete through the view removes the row from ReadHistoryRows and its photo from
    // ReadHistoryPhoto.
    conn.db().run("DELETE FROM ReadHistory WHERE ID = ?", 5);
    EXPECT_EQ(conn.db().queryInt64("SELECT count(*) FROM ReadHistoryRows WHERE ID = 5"), 0);
    EXPECT_EQ(conn.db().queryInt64("SELECT count(*) FROM ReadHistoryPhoto WHERE ID = 5"), 0);
}

// ---- ReadHistory behaves as the table it stands for ----------------------------------

// A statement a sibling runs on ReadHistory through the sqlcipher command,
// and what the rows and photos are afterwards.
struct ViewWriteCase {
    const char *what;
    const char *sql;
    // With nullptr the statement must exit 0 with no "Error" in its output.
    const char *refusal; // a text of the error the writer sees; nullptr: it succeeds
    // ID|姓名|读卡时间|出生日期|截止有效期|hex(照片信息) of every row, by ID, after the statement.
    const char *after;
};

class ViewWrite : public DeskDatabase, public ::testing::WithParamInterface<ViewWriteCase> {};

// Rows 1 (photo 01) and 2 (photo 02) before each statement.
constexpr const char *kViewRowsBefore = "1|甲|2024-05-01 10:00:00|1990-01-01|长期|01\n2|乙|2024-05-01 10:00:00|NULL|NULL|02\n";

// Each statement runs through the sqlcipher command in another process and must act on the view as
// on a table. Rows and photos end as the case says, and photos never outlive their rows. The
// program's next store still gets an ID within the 32-bit counter.
TEST_P(ViewWrite, LikeTheTable) {
    const ViewWriteCase &c = GetParam();
    start();
    // Both rows are written through the view, each with a photo, so the view's triggers split them
    // into the two tables.
    conn.db().exec("INSERT INTO ReadHistory(ID,读卡时间,姓名,出生日期,截止有效期,照片信息) "
                   "VALUES(1,'2024-05-01 10:00:00','甲','1990-01-01','长期',x'01');"
                   "INSERT INTO ReadHistory(ID,读卡时间,姓名,照片信息) VALUES(2,'2024-05-01 10:00:00','乙',x'02')");
    auto state = [&] {
        // A missing photo shows as NULL here, rather than as the empty text that hex() gives for
        // NULL.
        auto st = conn.db().prepare("SELECT ID,姓名,读卡时间,出生日期,截止有效期,"
                                    "CASE WHEN 照片信息 IS NULL THEN NULL ELSE hex(照片信息) END FROM ReadHistory ORDER BY ID");
        std::string out;
        while (st.step()) {
            for (int i = 0; i < st.columnCount(); ++i) out += (i ? "|" : "") + (st.isNull(i) ? "NULL" : st.columnText(i));
            out += "\n";
        }
        return out;
    };
    ASSERT_EQ(state(), kViewRowsBefore);
    CommandResult r = sqlcipherWithKeyAlone(config.file, c.sql);
    if (c.refusal) {
        EXPECT_NE(r.output.find(c.refusal), std::string::npos) << r.output;
    } else {
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output.find("Error"), std::string::npos) << r.output;
    }
    EXPECT_EQ(state(), c.after);
    // No photo without its row; a refused ID leaves the counter for the next card.
    EXPECT_EQ(conn.db().queryInt64("SELECT count(*) FROM ReadHistoryPhoto WHERE ID NOT IN (SELECT ID FROM ReadHistoryRows)"), 0);
    // A NULL photo leaves no photo row at all, not an empty one.
    EXPECT_EQ(conn.db().queryInt64("SELECT count(*) FROM ReadHistoryPhoto WHERE length(照片信息) = 0"), 0);
    SaveResult next = SaveReadRecord(conn, makeCard(kIdA));
    EXPECT_EQ(next.outcome, SaveOutcome::Appended) << next.detail;
    EXPECT_LE(next.id, 2147483647);
}

// The view's rules, as the cases show them. An ID runs from 1 to 2147483647, at most 1000000 above
// the highest given. No text may be longer in characters than its column. The read time and the
// dates must be real ones. One refused row refuses the whole statement.
INSTANTIATE_TEST_SUITE_P(
    Statements, ViewWrite,
    ::testing::Values(
        ViewWriteCase{"replace_with_no_photo_leaves_none",
                      "INSERT OR REPLACE INTO ReadHistory(ID,读卡时间,姓名) VALUES(1,'2024-06-01 08:00:00','丙');", nullptr,
                      "1|丙|2024-06-01 08:00:00|NULL|NULL|NULL\n2|乙|2024-05-01 10:00:00|NULL|NULL|02\n"},
        ViewWriteCase{"replace_with_a_photo_takes_it",
                      "INSERT OR REPLACE INTO ReadHistory(ID,读卡时间,姓名,照片信息) VALUES(2,'2024-06-01','丙',x'0A0B');",
                      nullptr, "1|甲|2024-05-01 10:00:00|1990-01-01|长期|01\n2|丙|2024-06-01|NULL|NULL|0A0B\n"},
        ViewWriteCase{"an_existing_id_is_refused_without_replace",
                      "INSERT INTO ReadHistory(ID,姓名) VALUES(1,'丙');", "UNIQUE constraint failed", kViewRowsBefore},
        ViewWriteCase{"insert_or_ignore_keeps_the_row_and_its_photo",
                      "INSERT OR IGNORE INTO ReadHistory(ID,姓名) VALUES(1,'丙');", nullptr, kViewRowsBefore},
        ViewWriteCase{"a_new_row_with_and_without_a_photo",
                      "INSERT INTO ReadHistory(姓名,照片信息) VALUES('丙',x'03'); INSERT INTO ReadHistory(姓名) VALUES('丁');",
                      nullptr,
                      "1|甲|2024-05-01 10:00:00|1990-01-01|长期|01\n2|乙|2024-05-01 10:00:00|NULL|NULL|02\n"
                      "3|丙|NULL|NULL|NULL|03\n4|丁|NULL|NULL|NULL|NULL\n"},
        ViewWriteCase{"update_texts_keeps_the_photo",
                      "UPDATE ReadHistory SET 姓名 = '戊', 出生日期 = '1980-12-31' WHERE ID = 2;", nullptr,
                      "1|甲|2024-05-01 10:00:00|1990-01-01|长期|01\n2|戊|2024-05-01 10:00:00|1980-12-31|NULL|02\n"},
        ViewWriteCase{"update_the_photo",
                      "UPDATE ReadHistory SET 照片信息 = x'EE' WHERE ID = 1; UPDATE ReadHistory SET 照片信息 = NULL WHERE ID = 2;",
                      nullptr, "1|甲|2024-05-01 10:00:00|1990-01-01|长期|EE\n2|乙|2024-05-01 10:00:00|NULL|NULL|NULL\n"},
        ViewWriteCase{"update_the_id_moves_the_photo", "UPDATE ReadHistory SET ID = 7 WHERE ID = 2;", nullptr,
                      "1|甲|2024-05-01 10:00:00|1990-01-01|长期|01\n7|乙|2024-05-01 10:00:00|NULL|NULL|02\n"},
        ViewWriteCase{"an_id_beyond_a_32_bit_counter",
                      "INSERT INTO ReadHistory(ID,姓名) VALUES(9223372036854775807,'丙');", "ID must be a whole number",
                      kViewRowsBefore},
        ViewWriteCase{"an_id_of_2_to_the_31", "INSERT INTO ReadHistory(ID,姓名) VALUES(2147483648,'丙');",
                      "ID must be a whole number", kViewRowsBefore},
        ViewWriteCase{"an_id_of_0", "INSERT INTO ReadHistory(ID,姓名) VALUES(0,'丙');", "ID must be a whole number",
                      kViewRowsBefore},
        ViewWriteCase{"an_update_to_an_id_beyond", "UPDATE ReadHistory SET ID = -1 WHERE ID = 1;",
                      "ID must be a whole number", kViewRowsBefore},
        // One writer's row may not use up the counter: a given ID lies at
        // most 1000000 above the highest given (2 here).
        ViewWriteCase{"the_highest_id_is_too_far_above", "INSERT INTO ReadHistory(ID,姓名) VALUES(2147483647,'丙');",
                      "ID may be at most 1000000 above the highest ID given", kViewRowsBefore},
        ViewWriteCase{"an_id_one_past_the_gap", "INSERT INTO ReadHistory(ID,姓名) VALUES(1000003,'丙');",
                      "ID may be at most 1000000 above the highest ID given", kViewRowsBefore},
        ViewWriteCase{"an_id_at_the_end_of_the_gap", "INSERT INTO ReadHistory(ID,姓名) VALUES(1000002,'丙');", nullptr,
                      "1|甲|2024-05-01 10:00:00|1990-01-01|长期|01\n2|乙|2024-05-01 10:00:00|NULL|NULL|02\n"
                      "1000002|丙|NULL|NULL|NULL|NULL\n"},
        ViewWriteCase{"an_update_too_far_above", "UPDATE ReadHistory SET ID = 2147483647 WHERE ID = 2;",
                      "ID may be at most 1000000 above the highest ID given", kViewRowsBefore},
        // A writer of the rows' table itself stays within the counter too.
        ViewWriteCase{"the_rows_table_beyond_the_counter",
                      "INSERT INTO ReadHistoryRows(ID,姓名) VALUES(2147483648,'丙');", "ID must be from 1 to 2147483647",
                      kViewRowsBefore},
        ViewWriteCase{"the_rows_table_updated_beyond_the_counter",
                      "UPDATE ReadHistoryRows SET ID = 4294967296 WHERE ID = 1;", "ID must be from 1 to 2147483647",
                      kViewRowsBefore},
        ViewWriteCase{"a_text_longer_than_its_column",
                      "INSERT INTO ReadHistory(姓名) VALUES('一二三四五六七八九十一二三四五六');",
                      "姓名 is longer than 15 characters", kViewRowsBefore},
        ViewWriteCase{"a_million_characters", "INSERT INTO ReadHistory(家庭住址) VALUES(printf('%.*c', 1000000, 'x'));",
                      "家庭住址 is longer than 35 characters", kViewRowsBefore},
        ViewWriteCase{"an_update_to_a_long_text", "UPDATE ReadHistory SET 截止有效期 = printf('%.*c', 21, '9') WHERE ID = 1;",
                      "截止有效期 is longer than 20 characters", kViewRowsBefore},
        ViewWriteCase{"yesterday_as_the_read_time", "INSERT INTO ReadHistory(读卡时间) VALUES('yesterday');",
                      "读卡时间 must be a real date", kViewRowsBefore},
        ViewWriteCase{"no_such_date_time", "INSERT INTO ReadHistory(读卡时间) VALUES('2024-02-30 25:61:61');",
                      "读卡时间 must be a real date", kViewRowsBefore},
        ViewWriteCase{"february_30_as_a_birth", "INSERT INTO ReadHistory(出生日期) VALUES('2024-02-30');",
                      "出生日期 must be a real date", kViewRowsBefore},
        ViewWriteCase{"an_update_to_no_date", "UPDATE ReadHistory SET 开始有效期 = '20200101' WHERE ID = 2;",
                      "开始有效期 must be a real date", kViewRowsBefore},
        ViewWriteCase{"one_refused_row_of_a_statement_stores_none",
                      "INSERT INTO ReadHistory(姓名, 出生日期) VALUES('丙', '2000-01-01'), ('丁', 'tomorrow');",
                      "出生日期 must be a real date", kViewRowsBefore}),
    [](const auto &info) { return std::string(info.param.what); });

// A sibling that stores the counter's last ID, 2147483647, in the rows'
// table (the view would refuse it): the program's next store fails and
// says why, the sibling's next insert is refused, and no ID beyond the
// counter is ever stored.
TEST_F(DeskDatabase, OnlyACounterThatIsTrulyFullStopsAStoreAndTheStoreSaysWhy) {
    start();
    ASSERT_EQ(SaveReadRecord(conn, makeCard(kIdA)).outcome, SaveOutcome::Appended);
    // Written to the rows' table directly, which refuses only IDs beyond 2147483647; 2147483647 is
    // also more than 1000000 above ID 1.
    test::siblingExec(config, "INSERT INTO ReadHistoryRows(ID, 读卡时间, 身份证号码) "
                              "VALUES(2147483647, '2024-05-01 10:00:00', '110101199001010011')");
    DeskLogCapture log;
    // With the counter at 2147483647 the next store has no ID left. The outcome is NotStoredFull,
    // with a text that names the limit.
    const SaveResult full = SaveReadRecord(conn, makeCard(kIdB));
    EXPECT_EQ(full.outcome, SaveOutcome::NotStoredFull);
    EXPECT_EQ(SaveOutcomeText(full.outcome), "历史记录编号已用完(最大2147483647)，本次读卡信息未存储");
    EXPECT_NE(log.text().find("no ID left below 2147483648"), std::string::npos) << log.text();
    std::string output;
    // The sibling's insert through the view is refused too, with exit status 1 and the same reason
    // in its output.
    EXPECT_EQ(test::runHistorySibling({"exec", config.file.string(), std::string(config.password.view()),
                                       "INSERT INTO ReadHistory(姓名) VALUES('丙')"},
                                      &output),
              1);
    EXPECT_NE(output.find("no ID left below 2147483648"), std::string::npos) << output;
    EXPECT_EQ(conn.db().queryInt64("SELECT count(*) FROM ReadHistoryRows WHERE ID > 2147483647"), 0);
    // Only the program's first row and the sibling's remain.
    EXPECT_EQ(conn.db().queryInt64("SELECT count(*) FROM ReadHistoryRows"), 2);
}

// The earlier-read check's comparison without the case of ASCII letters is
// answered by the ID number's index, not a scan of the rows.
TEST_F(DeskDatabase, TheEarlierReadCheckWithoutCaseUsesTheIdNumbersIndex) {
    start();
    // Column 3 of EXPLAIN QUERY PLAN holds the detail text. The plan must name the ID number's
    // index, showing that the NOCASE comparison can use it.
    sql::Statement st =
        conn.db().prepare("EXPLAIN QUERY PLAN SELECT EXISTS(SELECT 1 FROM ReadHistoryRows WHERE 身份证号码 = ? COLLATE NOCASE)");
    st.bind(1, std::string(kIdA));
    std::string plan;
    while (st.step()) plan += st.columnText(3) + ";";
    EXPECT_NE(plan.find("INDEX ReadHistoryIdNumber"), std::string::npos) << plan;
}

// A file of version 6, where a sibling's ID may already lie far above the
// rest, gets the rules at start-up with every row as it was.
TEST_F(DeskDatabase, AFileOfVersion6GetsTheIdRulesAndKeepsItsRows) {
    // A version 6 file lacks the two ID triggers and may hold an ID far above the rest. Start-up
    // adds the triggers back and keeps the row.
    start();
    ASSERT_EQ(SaveReadRecord(conn, makeCard(kIdA)).id, 1);
    conn.db().exec("DROP TRIGGER ReadHistoryRowsIdInsert; DROP TRIGGER ReadHistoryRowsIdUpdate;");
    conn.db().exec("INSERT INTO ReadHistoryRows(ID, 姓名) VALUES(5000000, '远')");
    conn.db().setUserVersion(6);
    conn.close();
    start();
    EXPECT_EQ(conn.db().userVersion(), kHistorySchemaVersion);
    EXPECT_EQ(conn.db().queryInt64("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'ReadHistoryRowsId%'"), 2);
    EXPECT_EQ(conn.db().queryInt64("SELECT count(*) FROM ReadHistory"), 2);
    // The counter goes on from the far row: 5000000 + 1 = 5000001.
    EXPECT_EQ(SaveReadRecord(conn, makeCard(kIdB)).id, 5000001);
    // The gap is measured from 5000001: 6000002 lies 1000001 above it and is refused, while
    // 6000001 lies exactly 1000000 above and is taken.
    EXPECT_THROW(conn.db().exec("INSERT INTO ReadHistory(ID, 姓名) VALUES(6000002, '丙')"), sql::Error);
    conn.db().exec("INSERT INTO ReadHistory(ID, 姓名) VALUES(6000001, '丙')");
}

// An earlier-layout file of 5 rows, one of them deleted, is converted first. A single start-up
// then gives it the view with its 4 rows and photos and leaves no ReadHistoryRows_new. The
// end-date texts are kept, and the next store gets ID 6.
TEST_F(DeskDatabase, AFileOfTheEarlierLayoutGetsTheViewInOneStepWithEveryRowAndPhoto) {
    // The earlier layout with the standard settings (as after the conversion).
    makeEarlierBuildFile(config, 5);
    ASSERT_TRUE(ConvertToStandardCipher(config).ok());
    start();
    EXPECT_EQ(conn.db().userVersion(), kHistorySchemaVersion);
    EXPECT_EQ(conn.db().queryInt64("SELECT count(*) FROM ReadHistory WHERE length(照片信息) = 1024"), 4);
    EXPECT_EQ(conn.db().queryInt64("SELECT count(*) FROM sqlite_master WHERE name = 'ReadHistoryRows_new'"), 0);
    EXPECT_EQ(conn.db().queryInt64("SELECT count(*) FROM ReadHistory WHERE 截止有效期 = '长期有效的截止日期文本12345'"), 4);
    EXPECT_EQ(SaveReadRecord(conn, makeCard(kIdA)).id, 6);
}

// A version 4 file lacking the name and address indexes gets just those two at start-up, with the
// upgrade notice shown once. The rows' table keeps its root page and its rows, and the rest of the
// schema is unchanged.
TEST_F(DeskDatabase, AFileOfVersion4GetsTheSearchIndexesAtStartUpWithTheNoticeAndNothingElseChanges) {
    start(); // created
    EXPECT_EQ(SaveReadRecord(conn, makeCard(kIdA)).id, 1);
    EXPECT_EQ(SaveReadRecord(conn, makeCard(kIdB)).id, 2);
    conn.close();
    start(); // widened: the current version
    // As the previous build left it: version 4, without the two indexes.
    conn.db().exec("DROP INDEX ReadHistoryName; DROP INDEX ReadHistoryAddress; PRAGMA user_version = 4");
    // The schema as version 4 had it: the two indexes dropped and user_version set to 4 on an
    // otherwise current file.
    const std::string version4 = schemaOf(conn.db());
    // The root page of the rows' table; a rebuilt table would get a different one.
    const std::int64_t rootPage = conn.db().queryInt64("SELECT rootpage FROM sqlite_master WHERE name = 'ReadHistoryRows'");
    const auto before = rows();
    conn.close();

    std::vector<std::string> told;
    HistoryStartup s = StartHistoryDatabase(conn, config, {std::chrono::milliseconds(20000),
                                                           [&](const std::string &text) { told.push_back(text); }});
    ASSERT_TRUE(s.schema.ok()) << s.schema.detail;
    ASSERT_TRUE(s.connection.ok()) << s.connection.detail;
    EXPECT_EQ(told, std::vector<std::string>{"正在升级历史数据库，请稍候..."});
    EXPECT_EQ(conn.db().userVersion(), kHistorySchemaVersion);
    EXPECT_EQ(conn.db().queryInt64("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                                   "('ReadHistoryName', 'ReadHistoryAddress')"),
              2);
    // The rows' table is not rebuilt (its pages stay where they were); the
    // schema gained the two indexes only.
    EXPECT_EQ(conn.db().queryInt64("SELECT rootpage FROM sqlite_master WHERE name = 'ReadHistoryRows'"), rootPage);
    std::string now = schemaOf(conn.db());
    for (const char *index : {"CREATE INDEX ReadHistoryName ON ReadHistoryRows(姓名)",
                              "CREATE INDEX ReadHistoryAddress ON ReadHistoryRows(家庭住址)"}) {
        const auto at = now.find(index);
        ASSERT_NE(at, std::string::npos) << now;
        // Removing each new index's statement must give back the version 4 schema exactly.
        now.erase(at, std::string_view(index).size() + 1); // with its ';'
    }
    EXPECT_EQ(now, version4);
    EXPECT_EQ(rows(), before);
    // ID 3 follows IDs 1 and 2.
    EXPECT_EQ(SaveReadRecord(conn, makeCard(kIdA)).id, 3);
}

// ---- files beside the history and start-up --------------------------------------------

TEST_F(DeskDatabase, TheFileAndItsSideFilesAreCreatedForTheOwnerOnly) {
    // With umask 022 alone, new files would be readable by group and others. The history, its WAL
    // and its shared-memory file must still come out 0600.
    const mode_t mask = ::umask(022);
    start();
    ASSERT_TRUE(SaveReadRecord(conn, makeCard(kIdA)).stored());
    for (const char *suffix : {"", "-wal", "-shm"}) {
        struct stat st {};
        ASSERT_EQ(::stat((config.file.string() + suffix).c_str(), &st), 0) << suffix;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
    }
    conn.close();
    ::umask(mask);
}

struct SideFileCase {
    const char *name;
    const char *suffix;
    const char *kind; // "link", "fifo", "folder", "foreign"
};

class DeskDatabaseSideFiles : public DeskDatabase, public ::testing::WithParamInterface<SideFileCase> {};

// A -wal, -shm or -journal file beside the history that is a link, a FIFO, a directory or another
// user's file makes start-up refuse the history. Nothing opens, the log names the side file, and
// the link's target is not written. The photo export's own open refuses it too.
TEST_P(DeskDatabaseSideFiles, ASideFileThatIsNoRegularFileOfTheUserIsRefused) {
    const SideFileCase &c = GetParam();
    start();
    conn.close();
    const fs::path side = config.file.string() + c.suffix;
    const fs::path target = work.path() / "target";
    ASSERT_TRUE(WriteStringToFile(target, "untouched", false));
    // The side file left by the first start is removed before it is replaced.
    fs::remove(side);
    if (std::string(c.kind) == "link") fs::create_symlink(target, side);
    else if (std::string(c.kind) == "fifo") ASSERT_EQ(::mkfifo(side.c_str(), 0600), 0);
    else if (std::string(c.kind) == "folder") fs::create_directory(side);
    else {
        if (::geteuid() != 0) GTEST_SKIP() << "a file of another user needs root";
        ASSERT_TRUE(WriteStringToFile(side, "", false));
        // Handed to another user and group, which needs root; hence the skip.
        ASSERT_EQ(::chown(side.c_str(), 65534, 65534), 0);
    }
    DeskLogCapture log;
    HistoryStartup s = StartHistoryDatabase(conn, config);
    EXPECT_FALSE(s.schema.ok());
    EXPECT_FALSE(s.connection.ok());
    EXPECT_FALSE(conn.isOpen());
    EXPECT_NE(log.text().find(side.filename().string()), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("refused"), std::string::npos) << log.text();
    EXPECT_EQ(fileText(target), "untouched");
    EXPECT_THROW(HistoryPhotoRows(config, HistoryQuery::allRecords()), std::exception); // the photo export's own

}

INSTANTIATE_TEST_SUITE_P(Kinds, DeskDatabaseSideFiles,
                         ::testing::Values(SideFileCase{"WalLink", "-wal", "link"},
                                           SideFileCase{"ShmLink", "-shm", "link"},
                                           SideFileCase{"JournalLink", "-journal", "link"},
                                           SideFileCase{"WalFifo", "-wal", "fifo"},
                                           SideFileCase{"JournalFolder", "-journal", "folder"},
                                           SideFileCase{"ShmOfAnotherUser", "-shm", "foreign"}),
                         [](const ::testing::TestParamInfo<SideFileCase> &info) { return std::string(info.param.name); });

struct HistoryFileCase {
    const char *name;
    const char *kind;   // "link", "link to a history", "foreign", "fifo"
    const char *reason; // in the start-up box
};

class DeskDatabaseHistoryFile : public DeskDatabase, public ::testing::WithParamInterface<HistoryFileCase> {};

// A history path that is a link, another user's file or a FIFO is refused before any write. The
// status is Refused, and the notice names the path and the reason. The target keeps its bytes and
// mode, and no side file appears.
TEST_P(DeskDatabaseHistoryFile, TheHistoryThatIsNoRegularFileOfTheUserIsRefusedWithItsBoxNeverWritten) {
    const HistoryFileCase &c = GetParam();
    const std::string kind = c.kind;
    fs::path target = work.path() / "target";
    if (kind == "link") {
        ASSERT_TRUE(WriteStringToFile(target, "untouched", false));
        fs::create_symlink(target, config.file);
    } else if (kind == "link to a history") {
        // A history elsewhere, of this user even: a link is never followed.
        DatabaseConfig elsewhere = config;
        fs::create_directory(work.path() / "elsewhere");
        // target now names the other history, so the checks that follow look at that file.
        elsewhere.file = target = work.path() / "elsewhere" / kDatabaseFileName;
        HistoryConnection other;
        ASSERT_TRUE(StartHistoryDatabase(other, elsewhere).connection.ok());
        other.close();
        fs::create_symlink(target, config.file);
    } else if (kind == "foreign") {
        if (::geteuid() != 0) GTEST_SKIP() << "a file of another user needs root";
        start();
        conn.close();
        ASSERT_EQ(::chown(config.file.c_str(), 65534, 65534), 0);
        ::chmod(config.file.c_str(), 0644); // another user's default-key history
        target = config.file;
    } else {
        ASSERT_EQ(::mkfifo(config.file.c_str(), 0600), 0);
        // A FIFO has no content to compare, and reading one would wait for a writer.
        target.clear();
    }
    const std::string before = target.empty() ? "" : fileText(target);
    struct stat was {};
    if (!target.empty()) {
        ASSERT_EQ(::stat(target.c_str(), &was), 0);
    }
    DeskLogCapture log;
    HistoryStartup s = StartHistoryDatabase(conn, config);
    EXPECT_EQ(s.schema.error, DbError::Refused);
    EXPECT_FALSE(s.connection.ok());
    EXPECT_FALSE(conn.isOpen());
    EXPECT_NE(s.schema.notice.find(config.file.string()), std::string::npos) << s.schema.notice;
    EXPECT_NE(s.schema.notice.find(c.reason), std::string::npos) << s.schema.notice;
    EXPECT_NE(log.text().find("refused"), std::string::npos) << log.text();
    if (!target.empty()) {
        struct stat now {};
        ASSERT_EQ(::stat(target.c_str(), &now), 0);
        EXPECT_EQ(fileText(target), before);
        EXPECT_EQ(now.st_mode, was.st_mode);
    }
    // No journal, WAL or shared-memory file is created beside the refused path.
    for (const char *suffix : {"-wal", "-shm", "-journal"}) EXPECT_FALSE(fs::exists(config.file.string() + suffix));
}

INSTANTIATE_TEST_SUITE_P(Kinds, DeskDatabaseHistoryFile,
                         ::testing::Values(HistoryFileCase{"Link", "link", "符号链接"},
                                           HistoryFileCase{"LinkToAHistory", "link to a history", "符号链接"},
                                           HistoryFileCase{"OfAnotherUser", "foreign", "另一个用户"},
                                           HistoryFileCase{"Fifo", "fifo", "不是普通文件"}),
                         [](const ::testing::TestParamInfo<HistoryFileCase> &info) { return std::string(info.param.name); });

// The program's own start-up, pointed at the work folder through kProgramFolderEnv, meets a
// history that is a link. It fails and fills the box with the refusal's text, the path and the
// reason.
TEST_F(DeskDatabase, TheProgramsStartUpBoxNamesTheRefusedHistoryAndWhy) {
    ::setenv(kProgramFolderEnv, work.path().c_str(), 1);
    ASSERT_TRUE(WriteStringToFile(work.path() / "target", "untouched", false));
    fs::create_symlink(work.path() / "target", config.file);
    std::string box;
    {
        PorvanSystem system(false);
        EXPECT_FALSE(system.startDatabase(box));
    }
    ::unsetenv(kProgramFolderEnv);
    EXPECT_NE(box.find(std::string(DbStatusText(DbError::Refused))), std::string::npos) << box;
    EXPECT_NE(box.find("文件：" + config.file.string()), std::string::npos) << box;
    EXPECT_NE(box.find("符号链接"), std::string::npos) << box;
    EXPECT_EQ(fileText(work.path() / "target"), "untouched");
}

TEST_F(DeskDatabase, AnOwnHistoryOpenToOthersIsNarrowedWithItsSideFilesAndOpened) {
    start();
    ASSERT_TRUE(SaveReadRecord(conn, makeCard(kIdA)).stored());
    // An earlier build's modes; the main connection keeps -wal and -shm there.
    const std::vector<std::string> files{config.file.string(), config.file.string() + "-wal",
                                         config.file.string() + "-shm"};
    // Readable or writable by the group alone is open to others too.
    for (mode_t mode : {0644, 0640, 0660, 0620, 0604, 0602}) {
        // Each mode is set on the history, its WAL and its shared-memory file while conn keeps
        // them open. A new start-up narrows all three to 0600, logs it, and opens the file.
        SCOPED_TRACE(mode);
        for (const auto &f : files) ASSERT_EQ(::chmod(f.c_str(), mode), 0) << f;
        DeskLogCapture log;
        HistoryConnection second;
        HistoryStartup s = StartHistoryDatabase(second, config);
        ASSERT_TRUE(s.schema.ok()) << s.schema.detail;
        ASSERT_TRUE(s.connection.ok()) << s.connection.detail;
        for (const auto &f : files) {
            struct stat st {};
            ASSERT_EQ(::stat(f.c_str(), &st), 0) << f;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
        }
        EXPECT_NE(log.text().find("now 0600"), std::string::npos) << log.text();
        EXPECT_EQ(second.db().queryInt64("SELECT count(*) FROM ReadHistoryRows"), 1);
    }
}

// POSIX record locks belong to the process, and closing any descriptor of a file drops all of
// them. The checks of a second open must therefore not close a descriptor of the file conn holds,
// or the transaction's write lock would be lost and another process could write.
TEST_F(DeskDatabase, TheChecksOfAnotherOpenLeaveTheLocksOfAnOpenConnection) {
    start();
    sql::Transaction t(conn.db());
    // The insert takes the write lock, which the transaction holds until commit.
    conn.db().exec("INSERT INTO ReadHistoryRows(身份证号码) VALUES('held')");
    // Another open in this process looks at the file and its side files.
    { sql::Database other = openHistoryFile(config); }
    // busy_timeout 0 makes the other process fail at once with "locked" instead of waiting.
    CommandResult r = sqlcipherWithKeyAlone(config.file, "PRAGMA busy_timeout = 0; "
                                                         "INSERT INTO ReadHistoryRows(身份证号码) VALUES('other');");
    EXPECT_NE(r.output.find("locked"), std::string::npos) << r.output;
    t.commit();
}

// A history folder that others can write to is refused before anything is created in it, and the
// notice gives the chmod go-w advice.
TEST_F(DeskDatabase, AHistoryFolderThatOthersCanWriteIsRefused) {
    ASSERT_EQ(::chmod(work.path().c_str(), 0777), 0);
    HistoryStartup s = StartHistoryDatabase(conn, config);
    ::chmod(work.path().c_str(), 0700);
    EXPECT_EQ(s.schema.error, DbError::Refused);
    EXPECT_NE(s.schema.notice.find("chmod go-w"), std::string::npos) << s.schema.notice;
    EXPECT_FALSE(fs::exists(config.file));
}

// SQLite opens the history by its path: every folder above it is checked,
// and the path must be the real one that was.
TEST_F(DeskDatabase, AHistoryFolderIsCheckedFromTheRootDownAndUsedByItsRealPathOnly) {
    // real is owner-only; open is writable by everyone and holds an owner-only folder, history;
    // link points to real.
    const fs::path real = work.path() / "real", open = work.path() / "open";
    fs::create_directory(real);
    fs::create_directories(open / "history");
    ASSERT_EQ(::chmod(real.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    ASSERT_EQ(::chmod((open / "history").c_str(), 0700), 0);
    fs::create_directory_symlink(real, work.path() / "link");
    // The box names the folder found unsafe, which for open/history is open itself, not the
    // history's own folder. real/.. is refused although every folder on it is safe, because it is
    // not the folder's real path. link is refused for the same reason. Only real itself opens.
    struct Case {
        fs::path folder;
        const char *reason; // nullptr: opened
        fs::path named;     // in the box
    } cases[] = {
        {open / "history", "chmod go-w " , open},
        {work.path() / "link", "实际路径", work.path() / "link"},
        {real / "..", "实际路径", real / ".."},
        {real, nullptr, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder.string());
        DatabaseConfig at = config;
        at.file = c.folder / kDatabaseFileName;
        HistoryConnection opened;
        HistoryStartup s = StartHistoryDatabase(opened, at);
        if (!c.reason) {
            EXPECT_TRUE(s.connection.ok()) << s.connection.detail;
            continue;
        }
        EXPECT_EQ(s.schema.error, DbError::Refused);
        // The file line of the notice ends with the named path and a line end.
        EXPECT_NE(s.schema.notice.find("文件：" + c.named.string() + "\n"), std::string::npos) << s.schema.notice;
        EXPECT_NE(s.schema.notice.find(c.reason), std::string::npos) << s.schema.notice;
        EXPECT_FALSE(fs::exists(at.file));
    }
    EXPECT_FALSE(fs::exists(open / "history" / kDatabaseFileName));
    ::chmod(open.c_str(), 0700);
}

// Leftovers of an unfinished creation are removed at the next start. A leftover is the history's
// name, ".new-", six letters or digits, and at most one of the suffixes -journal, -wal or -shm.
TEST_F(DeskDatabase, LeftoversOfACreationThatDidNotEndAreRemovedAtTheNextStart) {
    const std::string base = config.file.string();
    const std::vector<std::string> leftovers{base + ".new-a1B2c3", base + ".new-a1B2c3-journal",
                                             base + ".new-Zz9Zz9-wal", base + ".new-Zz9Zz9-shm"};
    // Not leftovers: a three-character tail, anything after the six characters other than one of
    // the three side suffixes, and a file with another base name.
    const std::vector<std::string> kept{base + ".new-abc", base + ".new-a1B2c3.bak", base + ".new-a1B2c3-journalx",
                                        (work.path() / "other.mdb.new-a1B2c3").string()};
    for (const auto &f : leftovers) ASSERT_TRUE(WriteStringToFile(f, "x", false)) << f;
    for (const auto &f : kept) ASSERT_TRUE(WriteStringToFile(f, "x", false)) << f;
    const fs::path linked = base + ".new-link01";
    // A link with a leftover's name is not removed.
    fs::create_symlink(work.path() / "other.mdb.new-a1B2c3", linked);
    DeskLogCapture log;
    start();
    for (const auto &f : leftovers) EXPECT_FALSE(fs::exists(f)) << f;
    for (const auto &f : kept) EXPECT_TRUE(fs::exists(f)) << f;
    EXPECT_TRUE(fs::is_symlink(linked));
    EXPECT_NE(log.text().find("leftover"), std::string::npos) << log.text();
}

// A file that the next start-up migrates: version 4, whose view has not yet
// the triggers of the current one.
void makeFileNeedingChange(const DatabaseConfig &config) {
    DbStatus s;
    ASSERT_TRUE(CreateDatabaseFile(config, s)) << s.detail;
    auto db = sql::Database::open(config.file, sql::OpenMode::ReadWrite, &config.password);
    db.exec("DROP TRIGGER ReadHistoryUpdate; PRAGMA user_version = 4");
}

// A start on a current file needs no write lock. While another holds that lock, start-up neither
// announces a change nor waits, and it ends long before the 20 s bound.
TEST_F(DeskDatabase, AStartThatChangesNothingTakesNoWriteLock) {
    start(); // created
    conn.close();
    start(); // migrated to the current version
    conn.close();
    LockHolder holder(config, 30);
    ASSERT_TRUE(holder.locked());
    std::vector<std::string> told;
    const auto t = std::chrono::steady_clock::now();
    HistoryStartup s = StartHistoryDatabase(conn, config, {std::chrono::milliseconds(20000),
                                                           [&](const std::string &text) { told.push_back(text); }});
    EXPECT_TRUE(s.schema.ok()) << s.schema.detail;
    EXPECT_TRUE(s.connection.ok()) << s.connection.detail;
    EXPECT_TRUE(told.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::seconds(20)); // never waited out the limit
}

// The migration needs the write lock another program holds. Start-up announces the change, then
// the wait, and keeps trying until the holder lets go. It ends at the current version and logs the
// wait's start and end once each.
TEST_F(DeskDatabase, ABusyDatabaseAtStartUpIsWaitedForAndTheWaitIsTold) {
    makeFileNeedingChange(config);
    // The lock is held until release() is called.
    LockHolder holder(config, LockHolder::kUntilReleased);
    ASSERT_TRUE(holder.locked());
    DeskLogCapture log;
    std::vector<std::string> told;
    // The other program lets go once the wait has been told (and a few tries
    // later), however long the start-up took to get there.
    HistoryStartup s = StartHistoryDatabase(conn, config, {std::chrono::minutes(5), [&](const std::string &text) {
                                                               told.push_back(text);
                                                               // The second notice is the wait's, and only then
                                                               // does the holder let go, so the start has truly
                                                               // waited.
                                                               if (told.size() == 2) holder.release();
                                                           }});
    EXPECT_TRUE(s.schema.ok()) << s.schema.detail;
    EXPECT_TRUE(s.connection.ok()) << s.connection.detail;
    EXPECT_EQ(conn.db().userVersion(), kHistorySchemaVersion);
    // The change is told first (it needs the lock), then the wait.
    EXPECT_EQ(told, (std::vector<std::string>{"正在升级历史数据库，请稍候...",
                                              "历史数据库正被其他程序使用，正在等待（最多300秒）..."}));
    // The other program ends with status 0.
    EXPECT_EQ(holder.wait(), 0);
    // Told and logged once, when the wait began, and once when it ended.
    const std::string text = log.text();
    EXPECT_EQ(countOf(text, "busy at start-up"), 1u) << text;
    EXPECT_EQ(countOf(text, "no longer busy"), 1u) << text;
}

// With a bound of 6000 ms and the lock held longer, start-up gives up with Busy, and "gave up"
// appears in its detail and once in the log.
TEST_F(DeskDatabase, ADatabaseBusyBeyondTheBoundIsGivenUpWithTheReason) {
    makeFileNeedingChange(config);
    LockHolder holder(config, 30);
    ASSERT_TRUE(holder.locked());
    DeskLogCapture log;
    int told = 0;
    // Long enough for several tries however busy the machine, each try
    // waiting a second in SQLite.
    HistoryStartup s =
        StartHistoryDatabase(conn, config, {std::chrono::milliseconds(6000), [&](const std::string &) { ++told; }});
    EXPECT_EQ(s.schema.error, DbError::Busy);
    EXPECT_NE(s.schema.detail.find("gave up"), std::string::npos) << s.schema.detail;
    EXPECT_FALSE(DbStatusText(s.schema.error).empty());
    // The change, then the wait, once whatever the tries. On a machine so
    // busy that the first try ends beyond the bound there was no wait to tell.
    const std::string text = log.text();
    const std::size_t waitTold = countOf(text, "busy at start-up");
    EXPECT_LE(waitTold, 1u) << text;
    // One notice for the change, plus one for the wait if the wait was logged.
    EXPECT_EQ(told, 1 + static_cast<int>(waitTold));
    EXPECT_EQ(countOf(text, "gave up"), 1u) << text;
    // With a default StartupWait, the wait text names 30 seconds; the five-minute bound in the
    // earlier test gave 300.
    EXPECT_EQ(StartupWaitText({}), "历史数据库正被其他程序使用，正在等待（最多30秒）...");
}

// A migration blocked by the lock leaves the file at version 4 and sets changeLeft. The connection
// still opens and takes reads, and a later WidenEndDateColumn makes the change once the lock has
// gone.
TEST_F(DeskDatabase, AChangeBlockedAtStartUpLeavesTheFileAsItIsForReadsAndIsMadeOnceTheLockIsGone) {
    makeFileNeedingChange(config);
    LockHolder holder(config, 600);
    ASSERT_TRUE(holder.locked());
    HistoryStartup s = StartHistoryDatabase(conn, config, {std::chrono::milliseconds(1500), {}});
    EXPECT_EQ(s.schema.error, DbError::Busy);
    EXPECT_TRUE(s.changeLeft);
    ASSERT_TRUE(s.connection.ok()) << s.connection.detail;
    EXPECT_EQ(conn.db().userVersion(), 4);
    holder.end();
    // Reads go into the file as it is; the change is made once it can be.
    EXPECT_EQ(SaveReadRecord(conn, makeCard(kIdA)).outcome, SaveOutcome::Appended);
    // With the holder ended, the change goes through and the file reaches the current version.
    ASSERT_TRUE(WidenEndDateColumn(config, 0).ok());
    EXPECT_EQ(conn.db().userVersion(), kHistorySchemaVersion);
    EXPECT_EQ(SaveReadRecord(conn, makeCard(kIdB)).id, 2);
    EXPECT_NE(schemaOf(conn.db()).find("ReadHistoryUpdate"), std::string::npos);
}

// On the earlier layout, converted but not migrated, a blocked change is reported as Busy without
// changeLeft, unlike on a version 4 file.
TEST_F(DeskDatabase, AChangeBlockedOnALayoutWithoutTheRowsTableIsStillRefused) {
    makeEarlierBuildFile(config, 2);
    ASSERT_TRUE(ConvertToStandardCipher(config).ok());
    LockHolder holder(config, 600);
    ASSERT_TRUE(holder.locked());
    HistoryStartup s = StartHistoryDatabase(conn, config, {std::chrono::milliseconds(1500), {}});
    EXPECT_EQ(s.schema.error, DbError::Busy);
    EXPECT_FALSE(s.changeLeft);
}

// ---- reads on their way into the history --------------------------------------------------

// Long work whose progress serves the events: each step is given to `during`.
struct ServingWork : LongWork {
    // Called at each step of the long work, and step returns its result. False cancels the work,
    // as the cancelled case shows with all 3 rows left.
    std::function<bool()> during;
    bool step(std::size_t, std::size_t) override { return during(); }
};

struct OwnOperationCase {
    const char *what;
    bool cancel;
    std::int64_t rowsAfter; // of 3: 2 deleted or not, then the read stored
};

class ReadDuringOwnOperation : public DeskDatabase, public ::testing::WithParamInterface<OwnOperationCase> {};

// The delete's progress dialog runs the event loop inside its transaction:
// a read that arrives then waits for its end, committed or cancelled, and is
// then stored with the time it was read.
TEST_P(ReadDuringOwnOperation, IsStoredWhenTheOperationHasEnded) {
    const OwnOperationCase &c = GetParam();
    start();
    ASSERT_EQ(SaveReadRecord(conn, makeCard(kIdA)).outcome, SaveOutcome::Appended);
    ASSERT_EQ(SaveReadRecord(conn, makeCard(kIdB)).outcome, SaveOutcome::Appended);
    ReadStore store(conn);
    ServingWork work;
    bool served = false;
    // Runs its checks on the first step only, inside the delete's transaction. There a direct
    // store fails, a ReadStore save is kept waiting with the time 10:07, and a retry stores
    // nothing.
    work.during = [&] {
        if (served) return !c.cancel;
        served = true;
        // The store of before: its own transaction cannot begin inside this one.
        EXPECT_EQ(SaveReadRecord(conn, makeCard("110101199003070036")).outcome, SaveOutcome::NotStoredError);
        // The read time is taken at save, so the row gets 10:07:00 although it is stored at 10:09.
        clock.minute = 7;
        EXPECT_EQ(store.save(makeCard("110101199003070044")).outcome, SaveOutcome::Waiting);
        EXPECT_TRUE(store.retry().empty()); // a clock tick meanwhile
        return !c.cancel;
    };
    const std::int64_t ids[] = {1, 2};
    // Deletes IDs 1 and 2, running the work's steps inside its transaction.
    deleteQueryRows(conn.db(), HistoryQuery::allRecords(), ids, &work, 1);
    EXPECT_TRUE(served);
    clock.minute = 9;
    std::vector<SaveResult> ended = store.retry();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].outcome, SaveOutcome::Appended) << ended[0].detail;
    EXPECT_FALSE(store.waiting());
    // Committed: 3 - 2 = 1 row, the read that waited. Cancelled: the 2 rows kept plus that read,
    // 3.
    EXPECT_EQ(conn.db().queryInt64("SELECT count(*) FROM ReadHistoryRows"), c.rowsAfter);
    EXPECT_EQ(conn.db().queryInt64("SELECT count(*) FROM ReadHistoryRows WHERE 身份证号码 = '110101199003070044' "
                                   "AND 读卡时间 = '2024-05-01 10:07:00'"),
              1);
}

INSTANTIATE_TEST_SUITE_P(Ends, ReadDuringOwnOperation,
                         ::testing::Values(OwnOperationCase{"committed", false, 1}, OwnOperationCase{"cancelled", true, 3}),
                         [](const auto &info) { return std::string(info.param.what); });

// While another program holds the write lock, saves wait in memory instead of waiting on the lock.
// Once the lock is gone, a retry stores them in the order they were read.
TEST_F(DeskDatabase, AReadMeetingAnotherProgramsLockWaitsWithoutBlockingAndIsStoredWhenItEnds) {
    start();
    ReadStore store(conn);
    LockHolder holder(config, 600);
    ASSERT_TRUE(holder.locked());
    DeskLogCapture log;
    const auto t = std::chrono::steady_clock::now();
    EXPECT_EQ(store.save(makeCard(kIdA)).outcome, SaveOutcome::Waiting);
    EXPECT_EQ(store.save(makeCard(kIdB)).outcome, SaveOutcome::Waiting);
    EXPECT_TRUE(store.retry().empty());
    // No try waited for the lock (the connection's own wait is 5 s).
    EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::seconds(4));
    // writeLockFree reports the holder's lock before it ends and no lock after.
    EXPECT_FALSE(store.writeLockFree());
    holder.end();
    EXPECT_TRUE(store.writeLockFree());
    std::vector<SaveResult> ended = store.retry();
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_EQ(ended[0].outcome, SaveOutcome::Appended);
    EXPECT_EQ(ended[1].outcome, SaveOutcome::Appended);
    auto all = rows();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["身份证号码"], kIdA); // in the order read
    EXPECT_EQ(log.text().find("not stored"), std::string::npos) << log.text();
    // The connection waits as before for its other work.
    EXPECT_EQ(sqlite3_busy_timeout(conn.db().handle(), 5000), SQLITE_OK);
}

// However long the lock lasts, the reads wait in memory; the same card read
// again while it is the last one waiting is not stored twice; beyond the
// bound the oldest read ends, told once.
TEST_F(DeskDatabase, ReadsWaitThroughALongLockAndTheOldestBeyondTheBoundIsDropped) {
    // A ReadStore bounded to 2 waiting reads. A again at 10:02, while it is the last waiting, adds
    // none. B at 10:03 makes 2, and the third card at 10:04 makes 3, so the next retry drops A,
    // the oldest, as Dropped.
    start();
    ReadStore store(conn, 2);
    LockHolder holder(config, LockHolder::kUntilReleased);
    ASSERT_TRUE(holder.locked());
    DeskLogCapture log;
    clock.minute = 1;
    EXPECT_EQ(store.save(makeCard(kIdA)).outcome, SaveOutcome::Waiting);
    clock.minute = 2;
    EXPECT_EQ(store.save(makeCard(kIdA)).outcome, SaveOutcome::Waiting); // still on the reader
    EXPECT_EQ(store.waitingCount(), 1u);
    EXPECT_TRUE(store.retry().empty());
    clock.minute = 3;
    EXPECT_EQ(store.save(makeCard(kIdB)).outcome, SaveOutcome::Waiting);
    clock.minute = 4;
    EXPECT_EQ(store.save(makeCard("110101199003070044")).outcome, SaveOutcome::Waiting);
    EXPECT_EQ(store.waitingCount(), 2u);
    std::vector<SaveResult> ended = store.retry();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].outcome, SaveOutcome::Dropped);
    EXPECT_EQ(SaveOutcomeText(SaveOutcome::Dropped), "暂存的读卡信息过多，最早的一次读卡信息未存储");
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(store.retry().empty()); // ticks while the lock lasts
    holder.release();
    EXPECT_EQ(holder.wait(), 0);
    ended = store.retry();
    ASSERT_EQ(ended.size(), 2u);
    for (const SaveResult &r : ended) {
        EXPECT_EQ(r.outcome, SaveOutcome::Appended) << r.detail;
        // waited marks a read that was stored after a wait.
        EXPECT_TRUE(r.waited);
    }
    auto all = rows();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["身份证号码"], kIdB);
    EXPECT_EQ(all[0]["读卡时间"], "2024-05-01 10:03:00");
    // The one dropped is logged once as not stored.
    const std::string text = log.text();
    // The first and last positions are equal, so "not stored" is logged at most once.
    EXPECT_EQ(text.find("not stored"), text.rfind("not stored")) << text;
    EXPECT_NE(text.find("not stored"), std::string::npos) << text;
}

// Reads of the same card at 10:01 and 10:05 while it waits give one row, at 10:05:00.
TEST_F(DeskDatabase, TheSameCardReadAgainWhileItWaitsIsStoredOnceWithItsLastReadTime) {
    start();
    ReadStore store(conn);
    LockHolder holder(config, LockHolder::kUntilReleased);
    ASSERT_TRUE(holder.locked());
    clock.minute = 1;
    EXPECT_EQ(store.save(makeCard(kIdA)).outcome, SaveOutcome::Waiting);
    clock.minute = 5;
    EXPECT_EQ(store.save(makeCard(kIdA)).outcome, SaveOutcome::Waiting);
    holder.release();
    EXPECT_EQ(holder.wait(), 0);
    ASSERT_EQ(store.retry().size(), 1u);
    auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["读卡时间"], "2024-05-01 10:05:00");
}

TEST_F(DeskDatabase, AnyOtherFailureOfAReadEndsItAtOnceAndIsLoggedOnce) {
    // conn was never started, so the save fails at once with NotStoredError, is logged, and is not
    // kept waiting.
    ReadStore store(conn); // no connection
    DeskLogCapture log;
    EXPECT_EQ(store.save(makeCard(kIdA)).outcome, SaveOutcome::NotStoredError);
    EXPECT_FALSE(store.waiting());
    EXPECT_NE(log.text().find("not stored"), std::string::npos);
    start();
    CardRecord badDate = makeCard(kIdB);
    setField(badDate.Birth, "19901399");
    // A date failure is final too: NotStoredDates, with nothing left waiting.
    EXPECT_EQ(store.save(badDate).outcome, SaveOutcome::NotStoredDates);
    EXPECT_FALSE(store.waiting());
}

// checkSameRowCounts throws std::runtime_error when the row count of either table differs,
// whichever history comes first. One row each passes; b with 2 fails; a with 2 passes again; a
// missing only its newest photo fails.
TEST_F(DeskDatabase, TheConversionsCopyCheckFindsARowMissingFromAnyTable) {
    // Two histories alike but for one row (of ReadHistoryRows, then of the
    // photo table alone): the check of the copy tells each apart.
    DatabaseConfig other{work.path() / "other.mdb", SecretText(kDefaultDatabasePassword)};
    DbStatus made;
    ASSERT_TRUE(CreateDatabaseFile(config, made)) << made.detail;
    ASSERT_TRUE(CreateDatabaseFile(other, made)) << made.detail;
    sql::Database a = historydb::openExisting(config), b = historydb::openExisting(other);
    HistoryRow row;
    row.readTime = "2024-05-01 10:00:00";
    row.photo = std::string(1024, 'p');
    // HistoryRowWriter inserts one row with its photo into each history.
    for (sql::Database *db : {&a, &b}) HistoryRowWriter(*db).insert(row);
    EXPECT_NO_THROW(historydb::checkSameRowCounts(a, b));
    HistoryRowWriter(b).insert(row);
    EXPECT_THROW(historydb::checkSameRowCounts(a, b), std::runtime_error);
    EXPECT_THROW(historydb::checkSameRowCounts(b, a), std::runtime_error);
    HistoryRowWriter(a).insert(row);
    EXPECT_NO_THROW(historydb::checkSameRowCounts(a, b));
    a.run("DELETE FROM ReadHistoryPhoto WHERE ID = (SELECT max(ID) FROM ReadHistoryPhoto)");
    EXPECT_THROW(historydb::checkSameRowCounts(b, a), std::runtime_error);
}

// ---- the wrapper ------------------------------------------------------------------------

TEST_F(DeskDatabase, StatementsBindValuesAndTransactionsRollBackUnlessCommitted) {
    // Checks the thin wrapper. Bound values are data, not SQL. A blob keeps its NUL bytes, and an
    // empty blob stays a blob. A Transaction that is not committed rolls back when it leaves
    // scope. prepare takes one statement only.
    auto db = sql::Database::open(work.path() / "t.db", sql::OpenMode::ReadWriteCreate, &config.password);
    db.exec("CREATE TABLE t(a TEXT, b BLOB)");
    // Bound as a parameter, this text is stored as it is and drops nothing.
    const std::string hostile = "x'); DROP TABLE t; --";
    {
        sql::Transaction t(db);
        db.run("INSERT INTO t VALUES(?, ?)", hostile, std::string("\0\1", 2));
        sql::Statement st = db.prepare("INSERT INTO t VALUES(?, ?)");
        // bind returns the statement, so calls chain; an empty string_view binds an empty blob.
        st.bind(1, "kept").bindBlob(2, std::string_view("", 0));
        st.run();
        t.commit();
    }
    {
        sql::Transaction t(db);
        db.run("INSERT INTO t VALUES('dropped', NULL)");
    } // not committed
    auto st = db.prepare("SELECT a, b, typeof(b) FROM t ORDER BY rowid");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.columnText(0), hostile);
    EXPECT_EQ(st.columnBlob(1), std::string("\0\1", 2));
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.columnText(2), "blob"); // an empty blob is no NULL
    // Only two rows: the uncommitted one is gone.
    EXPECT_FALSE(st.step());
    // A text of two statements is refused rather than running one of them.
    EXPECT_THROW(db.prepare("SELECT 1; SELECT 2"), sql::Error);
    EXPECT_THROW(db.exec("INSERT INTO nowhere VALUES(1)"), sql::Error);
}

} // namespace
