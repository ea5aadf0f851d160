// The photo export against real files in a temporary folder: what each kind
// of row leaves in the chosen folder, that nothing of the operator's is
// replaced or written outside it, and the rows read on the history's worker
// in bounded batches.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "HistoryPhotoRows.h"
#include "PhotoExport.h"
#include "WorkFolder.h"
#include "desk/HistorySibling.h"
#include "uPublic.h"

#ifdef PORVAN_STANDIN_DIR
#include "StandInPhoto.h"
#endif

namespace fs = std::filesystem;
using namespace porvan;

namespace {

std::string jpegBytes(std::size_t n) {
    std::string s(n, '\x11');
    s[0] = '\xFF', s[1] = '\xD8', s[2] = '\xFF', s[3] = '\xE0';
    return s;
}

std::string bmpBytes(std::size_t n) {
    std::string s(n, '\x22');
    s[0] = 'B', s[1] = 'M';
    return s;
}

#ifdef PORVAN_STANDIN_DIR
std::string wltBytes(unsigned seed) {
    std::string s(SIPH_SIZE, '\0');
    siph_make(seed, reinterpret_cast<unsigned char *>(s.data()));
    return s;
}
#endif

// Every file under a folder, relative, with its bytes.
std::map<std::string, std::string> filesUnder(const fs::path &root) {
    std::map<std::string, std::string> files;
    for (auto &e : fs::recursive_directory_iterator(root)) {
        if (e.is_symlink()) files[fs::relative(e.path(), root).string()] = "->" + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = ReadFileToString(e.path());
    }
    return files;
}

// Records where it was asked to decode; answers as told.
class FakeDecoder : public WltDecoder {
public:
    int answer = 1;
    bool writeBmp = true;
    std::vector<fs::path> calls;
    int getBmp(const fs::path &wlt) override {
        calls.push_back(wlt);
        if (writeBmp) WriteStringToFile(fs::path(wlt).replace_extension(".bmp"), bmpBytes(100), false);
        return answer;
    }
};

class ThrowingRows : public PhotoRowSource {
public:
    std::size_t count() override { return 3; }
    bool next(PhotoRow &row) override {
        if (n_++ == 1) throw std::runtime_error("database is locked");
        row = {"A" + std::to_string(n_), jpegBytes(2000)};
        return true;
    }

private:
    int n_ = 0;
};

struct ExportFixture : ::testing::Test {
    znt::test::WorkFolder work;
    fs::path folder = work.path() / "photos";
    void SetUp() override { fs::create_directory(folder); }
};

} // namespace

#ifdef PORVAN_STANDIN_DIR

// One table of rows through the real stand-in decoder, in one export.
TEST_F(ExportFixture, EachKindOfRowLeavesItsFile) {
    fs::copy_file(fs::path(PORVAN_STANDIN_DIR) / "libwltdec.so", work.path() / "libwltdec.so");
    // The operator's own files: never touched.
    WriteStringToFile(folder / "zp.bmp", "operator's zp.bmp", false);
    WriteStringToFile(folder / "zp.wlt", "operator's zp.wlt", false);
    WriteStringToFile(folder / "E1.jpg", "mine", false);
    WriteStringToFile(folder / "E2.bmp", "mine too", false);
    fs::create_symlink("nowhere", folder / "E3.bmp");
    WriteStringToFile(work.path() / "evil.bmp", "outside", false);

    struct Case {
        const char *id;
        std::string photo;
        const char *file; // what lands in the folder for it, or nullptr
    };
    std::string badWlt(1024, '\x5A'); // 1024 bytes the decoder refuses
    const std::vector<Case> cases = {
        {"110101199003071234", wltBytes(3), "110101199003071234.bmp"},
        {"W2", badWlt, nullptr},
        {"J1", jpegBytes(2000), "J1.jpg"},
        {"J2", jpegBytes(30000), "J2.jpg"},   // large JPEG: still a JPEG
        {"J3", jpegBytes(600), "J3.jpg"},     // small JPEG: its content tells
        {"B1", bmpBytes(3000), "B1.bmp"},     // small bitmap: its content tells
        {"B2", bmpBytes(60000), "B2.bmp"},
        {"U1", std::string(5000, 'u'), "U1.jpg"},   // unknown content: the size rule
        {"U2", std::string(20000, 'u'), "U2.bmp"},
        {"N1", "", nullptr},                         // no photo
        {"S1", std::string(500, 's'), nullptr},      // too short for a photo
        {"E1", bmpBytes(3000), nullptr},             // E1.jpg exists
        {"E2", jpegBytes(2000), nullptr},            // E2.bmp exists
        {"E3", jpegBytes(2000), nullptr},            // E3.bmp is a (dangling) link
        {"J1", bmpBytes(3000), nullptr},             // same ID again: the first one stays
        {"../evil", jpegBytes(2000), nullptr},
        {"a/b", jpegBytes(2000), nullptr},
        {"..", bmpBytes(3000), nullptr},
        {"", jpegBytes(2000), nullptr},
        {"张三", jpegBytes(2000), nullptr},
        {"x.y", jpegBytes(2000), nullptr},
        {"zp", wltBytes(4), nullptr}, // the operator's zp.bmp is this ID's target: kept
        {"zpx", wltBytes(6), "zpx.bmp"},
        {"11010119900307123X", wltBytes(5), "11010119900307123X.bmp"},
    };
    std::vector<PhotoRow> rows;
    for (auto &c : cases) rows.push_back({c.id, c.photo});

    auto before = filesUnder(work.path());
    PhotoRowList source(rows);
    LibraryWltDecoder decoder(work.path() / "libwltdec.so");
    PhotoExporter exporter(decoder);
    std::vector<std::size_t> progress;
    PhotoExportResult r = exporter.run(source, folder, [&](std::size_t done, std::size_t total) {
        EXPECT_EQ(total, cases.size());
        progress.push_back(done);
        return true;
    });

    EXPECT_EQ(r.error, "");
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(r.rows, cases.size());
    EXPECT_EQ(progress.size(), cases.size());
    EXPECT_EQ(progress.back(), cases.size());
    EXPECT_EQ(r.unsafeName, 6u);
    EXPECT_EQ(r.existing, 5u);
    EXPECT_EQ(r.noPhoto, 2u);
    EXPECT_EQ(r.notDecoded, 1u);
    EXPECT_EQ(r.failed, 0u);

    auto after = filesUnder(work.path());
    std::map<std::string, std::string> expected = before;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (!cases[i].file) continue;
        std::string name = "photos/" + std::string(cases[i].file);
        ASSERT_TRUE(after.count(name)) << name;
        if (photoKindOf(cases[i].photo) == PhotoKind::Wlt) {
            EXPECT_EQ(after[name].size(), std::size_t(SIPH_BMP_SIZE)) << name;
            EXPECT_EQ(after[name].substr(0, 2), "BM") << name;
        } else {
            EXPECT_EQ(after[name], cases[i].photo) << name;
        }
        expected[name] = after[name];
    }
    // Nothing else appeared, changed or went: the operator's files, the
    // file outside the folder, and no work files left behind.
    EXPECT_EQ(after, expected);
}

#endif

TEST(PhotoKindTest, ContentFirstThenSize) {
    struct Case {
        std::string bytes;
        PhotoKind kind;
    } cases[] = {
        {"", PhotoKind::None},
        {std::string(1023, 'x'), PhotoKind::None},
        {std::string(1024, 'x'), PhotoKind::Wlt},
        {std::string(1025, 'x'), PhotoKind::Jpeg},
        {std::string(10239, 'x'), PhotoKind::Jpeg},
        {std::string(10240, 'x'), PhotoKind::Bmp},
        {jpegBytes(1024), PhotoKind::Jpeg},
        {jpegBytes(50000), PhotoKind::Jpeg},
        {bmpBytes(1024), PhotoKind::Bmp},
        {bmpBytes(2000), PhotoKind::Bmp},
        {"BM", PhotoKind::None},
    };
    for (auto &c : cases) EXPECT_EQ(photoKindOf(c.bytes), c.kind) << c.bytes.size();
}

TEST(PhotoNameTest, OnlyAsciiLettersAndDigits) {
    for (const char *ok : {"110101199003071234", "11010119900307123X", "abcXYZ09"}) EXPECT_TRUE(isSafePhotoName(ok)) << ok;
    for (const char *bad : {"", ".", "..", "../x", "a/b", "a\\b", "a b", "a.b", "-x", "x\n", "张三"})
        EXPECT_FALSE(isSafePhotoName(bad)) << bad;
    EXPECT_FALSE(isSafePhotoName(std::string_view("ab\0cd", 5)));
}

// The decoder's answer decides: only a 1 with a bitmap written moves a file
// into place, and it works in a folder of its own, not the operator's.
TEST_F(ExportFixture, DecodedPhotoOnlyWhenTheDecoderGaveOne) {
    struct Case {
        int answer;
        bool writes;
        bool exported;
    } cases[] = {{1, true, true}, {0, true, false}, {-1, true, false}, {1, false, false}};
    int n = 0;
    for (auto &c : cases) {
        FakeDecoder decoder;
        decoder.answer = c.answer;
        decoder.writeBmp = c.writes;
        std::string id = "W" + std::to_string(++n);
        PhotoRowList rows({{id, std::string(1024, 'w')}});
        PhotoExportResult r = PhotoExporter(decoder).run(rows, folder);
        ASSERT_EQ(decoder.calls.size(), 1u);
        EXPECT_NE(decoder.calls[0].parent_path(), folder);
        EXPECT_EQ(decoder.calls[0].parent_path().parent_path(), folder);
        EXPECT_EQ(decoder.calls[0].filename(), "zp.wlt");
        EXPECT_EQ(fs::exists(folder / (id + ".bmp")), c.exported) << id;
        EXPECT_EQ(r.written, c.exported ? 1u : 0u);
        EXPECT_EQ(r.notDecoded, c.exported ? 0u : 1u);
    }
    // Only the exported file remains: no work folder, no zp.*.
    EXPECT_EQ(filesUnder(folder).size(), 1u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(ExportFixture, CancelStopsAfterTheRowAndKeepsWhatWasWritten) {
    FakeDecoder decoder;
    PhotoRowList rows({{"A1", jpegBytes(2000)}, {"A2", jpegBytes(2000)}, {"A3", jpegBytes(2000)}});
    PhotoExportResult r = PhotoExporter(decoder).run(rows, folder, [](std::size_t done, std::size_t) { return done < 2; });
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.rows, 2u);
    EXPECT_TRUE(fs::exists(folder / "A2.jpg"));
    EXPECT_FALSE(fs::exists(folder / "A3.jpg"));
    EXPECT_EQ(filesUnder(folder).size(), 2u);
}

TEST_F(ExportFixture, FailuresAreReported) {
    FakeDecoder decoder;
    ThrowingRows throwing;
    PhotoExportResult r = PhotoExporter(decoder).run(throwing, folder);
    EXPECT_EQ(r.error, "database is locked");
    EXPECT_EQ(r.reason, photoExportReason::kRowsUnreadable);
    EXPECT_EQ(r.written, 1u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1); // no work folder left

    PhotoRowList rows({{"A1", jpegBytes(2000)}});
    r = PhotoExporter(decoder).run(rows, work.path() / "missing");
    EXPECT_NE(r.error, "");
    EXPECT_EQ(r.reason, photoExportReason::kNoFolder);

    // A missing decoder library: the raw photos are not decoded, the rest is exported.
    LibraryWltDecoder missing(work.path() / "libwltdec.so");
    PhotoRowList mixed({{"W1", std::string(1024, 'w')}, {"J1", jpegBytes(2000)}});
    r = PhotoExporter(missing).run(mixed, folder);
    EXPECT_EQ(r.notDecoded, 1u);
    EXPECT_EQ(r.written, 1u);
}

TEST_F(ExportFixture, AReadOnlyFolderWritesNothingAndSaysSo) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    chmod(folder.c_str(), 0555);
    FakeDecoder decoder;
    PhotoRowList rows({{"A1", jpegBytes(2000)}});
    PhotoExportResult r = PhotoExporter(decoder).run(rows, folder);
    chmod(folder.c_str(), 0755);
    EXPECT_NE(r.error.find("Permission denied"), std::string::npos) << r.error;
    EXPECT_EQ(r.reason, photoExportReason::kFolderNotWritable);
    EXPECT_EQ(r.written, 0u);
}

// The export's own query over the database: the rows of the query in force
// with their photos, as one snapshot; rows the import writes meanwhile are
// neither exported nor kept from being written.
TEST_F(ExportFixture, FromItsOwnSnapshotOfTheHistory) {
    DatabaseConfig config{work.path() / kDatabaseFileName, SecretText(kDefaultDatabasePassword)};
    HistoryConnection conn;
    HistoryStartup s = StartHistoryDatabase(conn, config);
    ASSERT_TRUE(s.connection.ok()) << s.connection.detail;
    auto add = [&](sql::Database &db, const char *id, const char *name, std::string photo) {
        HistoryRow row;
        row.readTime = "2024-05-01 10:00:00";
        row.idNumber = id;
        row.name = name;
        row.photo = std::move(photo);
        HistoryRowWriter(db).insert(row);
    };
    add(conn.db(), "A1", "张三", jpegBytes(2000));
    add(conn.db(), "A2", "李四", jpegBytes(2000));
    add(conn.db(), "A3", "张五", bmpBytes(3000));
    add(conn.db(), "A4", "张六", "");

    HistoryCriteria criteria;
    criteria.name = "张";
    HistoryPhotoRows rows(config, HistoryQuery::search(criteria));
    EXPECT_EQ(rows.count(), 3u);
    FakeDecoder decoder;
    bool wrote = false;
    PhotoExportResult r = PhotoExporter(decoder).run(rows, folder, [&](std::size_t done, std::size_t) {
        if (done == 1) {
            // The import program's connection writes a matching row meanwhile.
            sql::Database other = sql::Database::open(config.file, sql::OpenMode::ReadWrite, &config.password, 1000);
            add(other, "A5", "张七", jpegBytes(2000));
            wrote = true;
        }
        return true;
    });
    EXPECT_TRUE(wrote);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.rows, 3u);
    EXPECT_EQ(r.written, 2u);
    EXPECT_EQ(r.noPhoto, 1u);
    EXPECT_TRUE(fs::exists(folder / "A1.jpg"));
    EXPECT_TRUE(fs::exists(folder / "A3.bmp"));
    EXPECT_FALSE(fs::exists(folder / "A2.jpg"));
    EXPECT_FALSE(fs::exists(folder / "A5.jpg"));
    EXPECT_EQ(conn.db().queryInt64("select count(*) from ReadHistory"), 5);
}

TEST_F(ExportFixture, AStoredPhotoLargerThanAPhotoFileIsSkipped) {
    DatabaseConfig config{work.path() / kDatabaseFileName, SecretText(kDefaultDatabasePassword)};
    HistoryConnection conn;
    HistoryStartup s = StartHistoryDatabase(conn, config);
    ASSERT_TRUE(s.connection.ok()) << s.connection.detail;
    // Another program stores blobs no card gives: one at the photo file
    // limit, one a byte beyond it.
    porvan::test::siblingExec(
        config, "INSERT INTO ReadHistory(读卡时间, 身份证号码, 照片信息) VALUES('2024-05-01 10:00:00', 'A1', zeroblob(" +
                    std::to_string(kPhotoFileLimit) +
                    "));"
                    "INSERT INTO ReadHistory(读卡时间, 身份证号码, 照片信息) VALUES('2024-05-01 10:00:00', 'A2', zeroblob(" +
                    std::to_string(kPhotoFileLimit + 1) + "))");
    HistoryPhotoRows rows(config, HistoryQuery::allRecords());
    FakeDecoder decoder;
    PhotoExportResult r = PhotoExporter(decoder).run(rows, folder, {});
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.rows, 2u);
    EXPECT_EQ(r.written, 1u);
    EXPECT_EQ(r.notDecoded, 1u);
    EXPECT_EQ(fs::file_size(folder / "A1.bmp"), kPhotoFileLimit);
    EXPECT_FALSE(fs::exists(folder / "A2.bmp"));
    EXPECT_NE(photoExportSummary(r).find("跳过 1 张"), std::string::npos);
}

// The form's note at the end: what was written, what was skipped and why.
TEST(PhotoExportSummary, CountsTheSkippedRowsByReason) {
    // written, present, no photo, unsafe name, not decoded, not written, error
    auto result = [](std::size_t w, std::size_t e, std::size_t n, std::size_t u, std::size_t d, std::size_t f,
                     std::string error = {}) {
        PhotoExportResult r;
        r.written = w, r.existing = e, r.noPhoto = n, r.unsafeName = u, r.notDecoded = d, r.failed = f;
        r.error = std::move(error);
        return r;
    };
    EXPECT_EQ(photoExportSummary(result(0, 0, 0, 0, 0, 0)), "导出 0 张，跳过 0 张");
    EXPECT_EQ(photoExportSummary(result(3, 1, 2, 0, 1, 0)),
              "导出 3 张，跳过 4 张\n（已有同名文件 1，无照片 2，照片无法解码 1）");
    EXPECT_EQ(photoExportSummary(result(0, 0, 0, 1, 0, 1)), "导出 0 张，跳过 2 张\n（身份证号不能作文件名 1，无法写入 1）");
    PhotoExportResult failed = result(1, 0, 0, 0, 0, 0, "disk gone");
    failed.reason = photoExportReason::kFolderNotWritable;
    EXPECT_EQ(photoExportSummary(failed), "导出未完成（所选目录中无法建立文件）：导出 1 张，跳过 0 张");
    EXPECT_EQ(photoExportFailureText(failed), "照片导出失败：所选目录中无法建立文件。详情见 Porvan.log。");
}

// ---- the rows read on the history's worker -------------------------------------

namespace {

struct WorkerRowsFixture : ExportFixture {
    DatabaseConfig config{work.path() / kDatabaseFileName, SecretText(kDefaultDatabasePassword)};
    HistoryConnection conn;
    std::optional<HistoryWorker> worker; // goes before the connection

    void SetUp() override {
        ExportFixture::SetUp();
        HistoryStartup s = StartHistoryDatabase(conn, config);
        ASSERT_TRUE(s.connection.ok()) << s.connection.detail;
        for (int i = 1; i <= 5; ++i) add("A" + std::to_string(i));
        worker.emplace(config);
    }
    void add(const std::string &id) {
        HistoryRow row;
        row.readTime = "2024-05-01 10:00:00";
        row.idNumber = id;
        row.name = "张三";
        row.photo = jpegBytes(2000);
        HistoryRowWriter(conn.db()).insert(row);
    }
    // Whether the worker's connection is left outside any transaction,
    // asked by a job after everything posted before it.
    bool workerLeftAsItWas() {
        bool clean = false;
        worker->post([&](HistoryJob &j) { clean = !j.db().inTransaction(); })->wait();
        return clean;
    }
    std::set<std::string> files() {
        std::set<std::string> names;
        for (const auto &e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
        return names;
    }
};

struct BatchCase {
    const char *what;
    PhotoBatch batch;
    int waits; // one job for each batch, the last one finding the end
};

class WorkerBatches : public WorkerRowsFixture, public ::testing::WithParamInterface<BatchCase> {};

} // namespace

// Each batch is one job of the worker, bounded by rows or by bytes; the
// batches are one snapshot: a row written between them is not exported.
TEST_P(WorkerBatches, EveryRowOnceInBoundedBatchesOfOneSnapshot) {
    const BatchCase &c = GetParam();
    int waits = 0;
    FakeDecoder decoder;
    PhotoExportResult r;
    {
        WorkerPhotoRows rows(
            *worker, HistoryQuery::allRecords(),
            [&](HistoryJob &job) {
                if (++waits == 2) add("A6"); // the import program meanwhile
                job.wait();
                return true;
            },
            c.batch);
        r = PhotoExporter(decoder).run(rows, folder);
    }
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(r.error, "");
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(r.rows, 5u);
    EXPECT_EQ(files(), (std::set<std::string>{"A1.jpg", "A2.jpg", "A3.jpg", "A4.jpg", "A5.jpg"}));
    EXPECT_TRUE(workerLeftAsItWas());
}

INSTANTIATE_TEST_SUITE_P(Batches, WorkerBatches,
                         ::testing::Values(BatchCase{"two_rows", {2, 1 << 20}, 3},
                                           BatchCase{"four_thousand_bytes", {64, 4000}, 3},
                                           BatchCase{"all_at_once", {64, 1 << 20}, 1}),
                         [](const auto &info) { return std::string(info.param.what); });

// A stop while a batch is read, and the program ending while it is: the
// export ends cancelled after the rows it had, and the worker's connection
// is free for the next job.
TEST_F(WorkerRowsFixture, AStopDuringABatchEndsTheExportCancelled) {
    for (const bool programEnds : {false, true}) {
        SCOPED_TRACE(programEnds ? "the program ends" : "stopped");
        fs::remove_all(folder);
        fs::create_directory(folder);
        FakeDecoder decoder;
        PhotoExportResult r;
        {
            WorkerPhotoRows *self = nullptr;
            int waits = 0;
            WorkerPhotoRows rows(
                *worker, HistoryQuery::allRecords(),
                [&](HistoryJob &job) {
                    if (++waits == 2) {
                        if (programEnds) return false; // the job is left running
                        self->stop();
                    }
                    job.wait();
                    return true;
                },
                PhotoBatch{2, 1 << 20});
            self = &rows;
            r = PhotoExporter(decoder).run(rows, folder);
        }
        EXPECT_TRUE(r.cancelled);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.rows, 2u);
        EXPECT_EQ(files(), (std::set<std::string>{"A1.jpg", "A2.jpg"}));
        EXPECT_TRUE(workerLeftAsItWas());
    }
}

// A query the history refuses fails the export as rows that cannot be read,
// the worker's connection left as it was.
TEST_F(WorkerRowsFixture, ARefusedQueryIsRowsUnreadable) {
    conn.db().exec("ALTER TABLE ReadHistoryPhoto RENAME TO Gone");
    FakeDecoder decoder;
    PhotoExportResult r;
    {
        WorkerPhotoRows rows(*worker, HistoryQuery::allRecords(), [](HistoryJob &job) {
            job.wait();
            return true;
        });
        r = PhotoExporter(decoder).run(rows, folder);
    }
    EXPECT_NE(r.error.find("ReadHistoryPhoto"), std::string::npos) << r.error;
    EXPECT_EQ(r.reason, photoExportReason::kRowsUnreadable);
    EXPECT_EQ(r.rows, 0u);
    EXPECT_TRUE(workerLeftAsItWas());
}
