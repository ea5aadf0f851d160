// The history database: an encrypted file that plain SQLite cannot read,
// created whole or not at all, migrated once, refusing a wrong password or
// an unsafe password file without harm, and storing card reads with the
// table's column rules.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/ostream_sink.h>

#include "DeskLog.h"
#include "GbkText.h"
#include "WorkFolder.h"
#include "uDatebase.h"
#include "uPublic.h"

extern char **environ;

namespace fs = std::filesystem;
using namespace porvan;

namespace {

struct CommandResult {
    int exitCode = -1;
    std::string output; // stdout and stderr
};

// Runs a program (found on PATH) with its output captured.
CommandResult runCommand(const std::vector<std::string> &args) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    CommandResult result;
    if (rc != 0) {
        ::close(pipeFds[0]);
        return result;
    }
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) result.output.append(buf, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The desk log's lines while it lives.
class DeskLogCapture {
public:
    DeskLogCapture() { setDeskLogSink(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)); }
    ~DeskLogCapture() { setDeskLogSink(std::make_shared<spdlog::sinks::null_sink_mt>()); }
    std::string text() const { return out_.str(); }

private:
    std::ostringstream out_;
};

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

constexpr const char *kIdA = "11010119900307001X";
constexpr const char *kIdB = "110101199003070028";

class DeskDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        config.file = work.path() / kDatabaseFileName;
        config.password = SecretText(kDefaultDatabasePassword);
        setClock([this] { return clock; });
    }
    void TearDown() override { setClock({}); }

    void start() {
        HistoryStartup s = StartHistoryDatabase(conn, config);
        ASSERT_TRUE(s.schema.ok()) << s.schema.detail;
        ASSERT_TRUE(s.connection.ok()) << s.connection.detail;
    }

    sql::Database openWith(const char *password) {
        SecretText key(password);
        return sql::Database::open(config.file, sql::OpenMode::ReadOnly, &key);
    }

    // Every row as column name -> text ("NULL" for NULL), by ID.
    std::vector<std::map<std::string, std::string>> rows() {
        sql::Database own;
        if (!conn.isOpen()) own = openWith(kDefaultDatabasePassword);
        auto st = (conn.isOpen() ? conn.db() : own).prepare("SELECT * FROM ReadHistory ORDER BY ID");
        std::vector<std::map<std::string, std::string>> out;
        while (st.step()) {
            std::map<std::string, std::string> row;
            for (int i = 0; i < st.columnCount(); ++i) row[st.columnName(i)] = st.isNull(i) ? "NULL" : st.columnText(i);
            out.push_back(std::move(row));
        }
        return out;
    }

    std::string schemaOf(sql::Database &db) {
        auto st = db.prepare("SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_master ORDER BY name)");
        return st.step() ? st.columnText(0) : "";
    }

    znt::test::WorkFolder work;
    DatabaseConfig config;
    HistoryConnection conn;
    DateTime clock{2024, 5, 1, 10, 0, 0};
};

TEST_F(DeskDatabase, NewFileHasTheTableThenTheNextStartWidensTheEndDateOnce) {
    HistoryStartup first = StartHistoryDatabase(conn, config);
    EXPECT_TRUE(first.created);
    ASSERT_TRUE(first.schema.ok()) << first.schema.detail;
    ASSERT_TRUE(first.connection.ok()) << first.connection.detail;

    auto columns = [&](sql::Database &db) {
        std::vector<std::string> out;
        auto st = db.prepare("PRAGMA table_info(ReadHistory)");
        while (st.step()) out.push_back(st.columnText(1) + " " + st.columnText(2));
        return out;
    };
    const std::vector<std::string> created = {
        "ID INTEGER",        "读卡时间 DATETIME",    "身份证号码 VARCHAR(20)", "姓名 VARCHAR(15)",
        "性别 VARCHAR(8)",   "民族 VARCHAR(8)",      "出生日期 DATETIME",      "家庭住址 VARCHAR(35)",
        "签发机关 VARCHAR(30)", "开始有效期 DATETIME", "截止有效期 VARCHAR(15)", "附加信息 VARCHAR(36)",
        "追加地址1 VARCHAR(70)", "追加地址2 VARCHAR(70)", "追加地址3 VARCHAR(70)", "追加地址4 VARCHAR(70)"};
    EXPECT_EQ(columns(conn.db()), created);
    EXPECT_EQ(conn.db().userVersion(), 1);
    EXPECT_TRUE(conn.db().tableExists(kPhotoTable));
    EXPECT_EQ(conn.db().queryInt64("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = ?",
                                   kHistoryTable),
              2);
    // Nothing of the creation is left beside the file.
    for (const auto &entry : fs::directory_iterator(work.path()))
        EXPECT_EQ(entry.path().string().find(".new-"), std::string::npos) << entry.path();

    // Rows before the migration keep their IDs, and a deleted newest ID is not given again.
    EXPECT_EQ(SaveReadRecord(conn, makeCard(kIdA)).id, 1);
    EXPECT_EQ(SaveReadRecord(conn, makeCard(kIdB)).id, 2);
    conn.db().run("DELETE FROM ReadHistory WHERE ID = 2");
    EXPECT_EQ(conn.db().queryInt64("SELECT count(*) FROM ReadHistoryPhoto"), 1); // its photo went with it
    conn.close();

    HistoryStartup second = StartHistoryDatabase(conn, config);
    EXPECT_FALSE(second.created);
    ASSERT_TRUE(second.schema.ok()) << second.schema.detail;
    std::vector<std::string> widened = created;
    widened[10] = "截止有效期 VARCHAR(20)";
    EXPECT_EQ(columns(conn.db()), widened);
    EXPECT_EQ(conn.db().userVersion(), 2);
    const std::string schema = schemaOf(conn.db());
    EXPECT_NE(schema.find("ReadHistoryPhotoDelete"), std::string::npos);
    EXPECT_NE(schema.find("ReadHistoryIdNumber"), std::string::npos);
    conn.close();

    // Run twice: nothing changes.
    ASSERT_TRUE(WidenEndDateColumn(config).ok());
    ASSERT_TRUE(initadoq(conn, config).ok());
    EXPECT_EQ(schemaOf(conn.db()), schema);
    EXPECT_EQ(SaveReadRecord(conn, makeCard(kIdB)).id, 3);
    auto all = rows();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["身份证号码"], kIdA);
    EXPECT_EQ(conn.db().queryInt64("SELECT count(*) FROM ReadHistoryPhoto"), 2);
}

TEST_F(DeskDatabase, PlainSqliteCannotReadTheFileThePasswordOpensIt) {
    start();
    ASSERT_EQ(SaveReadRecord(conn, makeCard(kIdA)).outcome, SaveOutcome::Appended);
    conn.close();

    // Another process with plain SQLite.
    CommandResult plain = runCommand({"sqlite3", config.file.string(), "SELECT count(*) FROM sqlite_master;"});
    EXPECT_NE(plain.exitCode, 0);
    EXPECT_NE(plain.output.find("not a database"), std::string::npos) << plain.output;
    std::string head = ReadFileToString(config.file).substr(0, 16);
    EXPECT_NE(head, std::string("SQLite format 3\0", 16));

    // No key, or another key, in this process.
    EXPECT_THROW(sql::Database::open(config.file, sql::OpenMode::ReadOnly, nullptr), sql::Error);
    try {
        openWith("482958");
        ADD_FAILURE() << "a wrong password opened the file";
    } catch (const sql::Error &e) {
        EXPECT_TRUE(e.notADatabase()) << e.what();
    }

    auto db = openWith(kDefaultDatabasePassword);
    EXPECT_EQ(db.queryInt64("SELECT count(*) FROM ReadHistory"), 1);
    EXPECT_EQ(db.queryInt64("PRAGMA cipher_page_size"), sql::kCipherPageSize);
}

TEST_F(DeskDatabase, AWrongPasswordIsAClearErrorAndOverwritesNothing) {
    start();
    ASSERT_EQ(SaveReadRecord(conn, makeCard(kIdA)).outcome, SaveOutcome::Appended);
    conn.close();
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
    EXPECT_EQ(saved.outcome, SaveOutcome::NotStoredError);
    EXPECT_FALSE(SaveOutcomeText(saved.outcome).empty());
    EXPECT_EQ(ReadFileToString(config.file), before);
    EXPECT_EQ(log.text().find("not-the-password"), std::string::npos);
    EXPECT_EQ(log.text().find(kDefaultDatabasePassword), std::string::npos);

    auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["身份证号码"], kIdA);
}

struct RepeatCase {
    const char *name;
    std::vector<const char *> cards;
    std::vector<SaveOutcome> outcomes;
    std::vector<const char *> rows; // ID numbers by ID
};

class DeskDatabaseRepeat : public DeskDatabase, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(DeskDatabaseRepeat, OnlyTheNewestRowIsRefreshed) {
    const RepeatCase &c = GetParam();
    start();
    for (std::size_t i = 0; i < c.cards.size(); ++i) {
        clock.minute = static_cast<int>(i);
        EXPECT_EQ(SaveReadRecord(conn, makeCard(c.cards[i], static_cast<unsigned char>(i))).outcome, c.outcomes[i])
            << "store " << i;
    }
    auto all = rows();
    ASSERT_EQ(all.size(), c.rows.size());
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i]["身份证号码"], c.rows[i]);
    // The last store's time is on the newest row.
    char last[32];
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

TEST_F(DeskDatabase, TextsAreCutToTheirWidthInCharactersAndThePhotoKeptApart) {
    start();
    CardRecord card = makeCard(kIdA);
    const std::string name = "欧阳娜娜欧阳娜娜欧阳娜娜欧阳娜"; // 15 characters, 30 GBK bytes
    setField(card.Name, name);
    const std::string address35 = std::string("北京市朝阳区") + "建国门外大街一号国际贸易中心写字楼二座三十层三零零一室" + "甲乙";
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
    EXPECT_EQ(row["签发机关"], std::string(30, 'A'));
    EXPECT_EQ(row["附加信息"], std::string(36, 'r'));
    EXPECT_EQ(row["追加地址1"], address35);
    EXPECT_EQ(row["截止有效期"], "长期");
    EXPECT_EQ(row["出生日期"], "1990-03-07");
    EXPECT_EQ(row["开始有效期"], "2020-01-01");
    EXPECT_EQ(row["读卡时间"], "2024-05-01 10:00:00");
    EXPECT_EQ(row["追加地址2"], "NULL");
    EXPECT_EQ(row.count(kPhotoColumn), 0u);

    auto db = openWith(kDefaultDatabasePassword);
    auto st = db.prepare("SELECT 照片信息 FROM ReadHistoryPhoto WHERE ID = ?");
    st.bind(1, 1);
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.columnBlob(0), std::string(reinterpret_cast<const char *>(card.Photo), sizeof card.Photo));

    EXPECT_EQ(cutToChars("a中b", 2), "a中");
    EXPECT_EQ(cutToChars("中文", 5), "中文");
    EXPECT_EQ(cutToChars("中文", 0), "");
}

struct DateCase {
    const char *name;
    const char *birth, *validFrom, *validTo;
    SaveOutcome outcome;
    const char *storedBirth, *storedFrom, *storedTo;
};

class DeskDatabaseDates : public DeskDatabase, public ::testing::WithParamInterface<DateCase> {};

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
    for (const Case &c : cases) EXPECT_EQ(PackedDateToText(c.text, c.kind), c.expected) << c.text << " kind " << c.kind;
}

// ---- the password setting --------------------------------------------------------

struct PasswordFileCase {
    const char *name;
    const char *content; // nullptr: no file
    mode_t mode;
    bool ok;
    const char *password;
};

class DeskDatabasePasswordFile : public DeskDatabase, public ::testing::WithParamInterface<PasswordFileCase> {};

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
        if (c.content && *c.content) {
            EXPECT_EQ(log.text().find(c.content), std::string::npos);
        }
    }
    EXPECT_EQ(loaded.file, work.path() / kDatabaseFileName);
}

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
    config.file = work.path() / "missing-folder" / kDatabaseFileName;
    DbStatus s;
    EXPECT_FALSE(CreateDatabaseFile(config, s));
    EXPECT_EQ(s.error, DbError::Failed);
    HistoryStartup startup = StartHistoryDatabase(conn, config);
    EXPECT_FALSE(startup.schema.ok());
    EXPECT_FALSE(startup.connection.ok());
    EXPECT_FALSE(fs::exists(config.file));
    EXPECT_FALSE(fs::exists(config.file.parent_path()));
    EXPECT_EQ(SaveReadRecord(conn, makeCard(kIdA)).outcome, SaveOutcome::NotStoredError);
}

TEST_F(DeskDatabase, AFileWithoutTablesGetsThemAtStartUp) {
    ASSERT_TRUE(WriteStringToFile(config.file, "", false)); // an empty database
    start();
    EXPECT_EQ(conn.db().userVersion(), kHistorySchemaVersion);
    EXPECT_EQ(SaveReadRecord(conn, makeCard(kIdA)).outcome, SaveOutcome::Appended);
    conn.close();
    EXPECT_NE(runCommand({"sqlite3", config.file.string(), "SELECT count(*) FROM sqlite_master;"}).exitCode, 0);
}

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

// ---- the wrapper ------------------------------------------------------------------------

TEST_F(DeskDatabase, StatementsBindValuesAndTransactionsRollBackUnlessCommitted) {
    auto db = sql::Database::open(work.path() / "t.db", sql::OpenMode::ReadWriteCreate, &config.password);
    db.exec("CREATE TABLE t(a TEXT, b BLOB)");
    const std::string hostile = "x'); DROP TABLE t; --";
    {
        sql::Transaction t(db);
        db.run("INSERT INTO t VALUES(?, ?)", hostile, std::string("\0\1", 2));
        sql::Statement st = db.prepare("INSERT INTO t VALUES(?, ?)");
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
    EXPECT_FALSE(st.step());
    EXPECT_THROW(db.prepare("SELECT 1; SELECT 2"), sql::Error);
    EXPECT_THROW(db.exec("INSERT INTO nowhere VALUES(1)"), sql::Error);
}

} // namespace
