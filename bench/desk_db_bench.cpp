// The desk program's history database on a history of 1,000,000 reads with
// photos: opening the connection, the start-up steps, storing one new read
// (with its check of the newest row), refreshing a repeated read, and the
// count of all rows.
//
// Built twice from this file: desk_db_bench over SQLCipher, and
// desk_db_plain_bench over plain SQLite with the same file layout, the floor
// (one process cannot link both). desk_db_bench runs the plain build itself
// and prints both side by side with the cost of the encryption as a ratio.
//
//   desk_db_bench [--rows N] [--folder DIR] [--machine]
//
// The generated files stay in DIR (cipher/ and plain/) for the next run;
// each run adds its stored reads to them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "GbkText.h"
#include "HistoryGenerator.h"
#include "SqlDb.h"
#include "uDatebase.h"
#include "uPublic.h"

namespace fs = std::filesystem;
using namespace porvan;

namespace {

using bench::Clock;
using bench::kPlain;
using bench::msSince;
using bench::Results;

struct Stats {
    double median = 0, p95 = 0, max = 0;
};

// Takes the samples by value so sorting leaves the caller's vector alone; empty input yields all
// zeros. Median is the upper middle for even counts: 200 samples give v[100], and p95 gives
// v[190]; for 15 samples p95 is v[min(14, 14)], the maximum.
Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    Stats s;
    if (v.empty()) return s;
    s.median = v[v.size() / 2];
    s.p95 = v[std::min(v.size() - 1, v.size() * 95 / 100)];
    s.max = v.back();
    return s;
}

// A failing status prints its detail and ends the process with exit code 1, so no figure is ever
// taken on a broken connection.
void require(const DbStatus &s) {
    if (!s.ok()) {
        std::fprintf(stderr, "database: %s\n", s.detail.c_str());
        std::exit(1);
    }
}

// Steps run in a fixed order: fill the file, time opens, start-ups, new stores, refreshes of the
// last stored card, then counts. quiet silences the stderr progress.
Results measure(const DatabaseConfig &config, std::uint64_t rows, bool quiet) {
    Results r;
    auto gen = bench::generateHistory(
        config, rows,
        [&](std::uint64_t done) {
            if (!quiet) std::fprintf(stderr, "\r  generating: %llu rows", static_cast<unsigned long long>(done));
        });
    // Ends the carriage-return progress line only when rows were actually written.
    if (!quiet && gen.rowsAfter != gen.rowsBefore) std::fprintf(stderr, "\n");
    // Rows added by this run; zero when the kept file already held enough.
    r["generated_rows"] = static_cast<double>(gen.rowsAfter - gen.rowsBefore);
    r["generate_s"] = gen.seconds;
    std::error_code ec;
    r["file_mb"] = static_cast<double>(fs::file_size(config.file, ec)) / 1e6;

    std::vector<double> open, startup, store, refresh, count;
    // Each pass opens a fresh connection that is destroyed at the end of the loop body, so every
    // one of the 15 samples is a cold open.
    for (int i = 0; i < 15; ++i) {
        HistoryConnection conn;
        auto t = Clock::now();
        require(initadoq(conn, config));
        open.push_back(msSince(t));
    }
    for (int i = 0; i < 5; ++i) {
        HistoryConnection conn;
        auto t = Clock::now();
        HistoryStartup s = StartHistoryDatabase(conn, config);
        startup.push_back(msSince(t));
        // Checked after the clock stops, so the checks are not part of the timing.
        require(s.schema);
        require(s.connection);
    }

    HistoryConnection conn;
    require(initadoq(conn, config));
    // The serial comes from microseconds since the epoch, so the 200 new ID numbers differ from
    // those earlier runs already stored in the kept file.
    const auto serialBase = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    CardRecord card{};
    for (int i = 0; i < 200; ++i) {
        // Index rows + i makes cards like rows beyond the generated ones.
        card = bench::newCard(rows + static_cast<std::uint64_t>(i), serialBase + static_cast<std::uint64_t>(i));
        auto t = Clock::now();
        SaveResult s = SaveReadRecord(conn, card);
        store.push_back(msSince(t));
        // Anything but Appended means the new read was not stored as a new row, and the run stops.
        if (s.outcome != SaveOutcome::Appended) {
            std::fprintf(stderr, "store: %s\n", s.detail.c_str());
            std::exit(1);
        }
    }
    // card still holds the last stored card, so each save is a repeated read and must come back
    // Refreshed.
    for (int i = 0; i < 50; ++i) {
        auto t = Clock::now();
        SaveResult s = SaveReadRecord(conn, card);
        refresh.push_back(msSince(t));
        if (s.outcome != SaveOutcome::Refreshed) {
            std::fprintf(stderr, "refresh: %s\n", s.detail.c_str());
            std::exit(1);
        }
    }
    std::int64_t total = 0;
    for (int i = 0; i < 10; ++i) {
        auto t = Clock::now();
        // The last count becomes rows: the generated rows plus every read stored by this and
        // earlier runs.
        total = conn.db().queryInt64("SELECT count(*) FROM ReadHistoryRows");
        count.push_back(msSince(t));
    }
    r["rows"] = static_cast<double>(total);
    // Writes three keys per series, e.g. store_median, store_p95 and store_max.
    auto put = [&](const char *name, const std::vector<double> &v) {
        Stats s = stats(v);
        r[std::string(name) + "_median"] = s.median;
        r[std::string(name) + "_p95"] = s.p95;
        r[std::string(name) + "_max"] = s.max;
    };
    put("open", open);
    put("startup", startup);
    put("store", store);
    put("refresh", refresh);
    put("count", count);
    return r;
}

} // namespace

// Any unknown argument prints usage and exits with 2; a non-numeric --rows parses as 0.
int main(int argc, char **argv) {
    std::uint64_t rows = 1000000;
    fs::path folder = PORVAN_BENCH_DATA;
    bool machine = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--rows" && i + 1 < argc) rows = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--folder" && i + 1 < argc) folder = argv[++i];
        else if (a == "--machine") machine = true;
        else {
            std::fprintf(stderr, "usage: %s [--rows N] [--folder DIR] [--machine]\n", argv[0]);
            return 2;
        }
    }

    DatabaseConfig config;
    // kPlain picks the subfolder, so both builds keep separate files under one folder.
    config.file = folder / (kPlain ? "plain" : "cipher") / kDatabaseFileName;
    config.password = SecretText(kDefaultDatabasePassword);
    fs::create_directories(config.file.parent_path());
    if (!machine)
        std::fprintf(stderr, "%s: %s, %llu rows\n", sql::libraryVersion().c_str(), config.file.c_str(),
                     static_cast<unsigned long long>(rows));
    Results mine = measure(config, rows, machine);

    // Machine mode prints only the raw results, which is how the SQLCipher build reads the plain
    // build's figures.
    if (machine) {
        bench::printMachineResults(mine);
        return 0;
    }

    Results plain;
    bool havePlain = false;
#ifndef PORVAN_PLAIN_SQLITE
    std::fprintf(stderr, "plain SQLite build: %s\n", PORVAN_PLAIN_BENCH);
    havePlain = bench::runPlainBuild({PORVAN_PLAIN_BENCH, "--rows", std::to_string(rows), "--folder", folder.string(), "--machine"},
                         plain);
    if (!havePlain) std::fprintf(stderr, "(the plain SQLite build did not run: no ratio)\n");
#endif

    std::printf("\nDesk history database: %.0f rows with photos, %s, file %.0f MB", mine["rows"],
                sql::libraryVersion().c_str(), mine["file_mb"]);
    if (havePlain) std::printf(" (plain SQLite: %.0f MB)", plain["file_mb"]);
    std::printf("\n");
    if (mine["generated_rows"] > 0)
        std::printf("generated %.0f rows in %.1f s\n", mine["generated_rows"], mine["generate_s"]);
    if (havePlain && plain["generated_rows"] > 0)
        std::printf("plain: generated %.0f rows in %.1f s\n", plain["generated_rows"], plain["generate_s"]);

    std::printf("\n%-40s %12s %12s %8s %10s\n", "", kPlain ? "plain SQLite" : "SQLCipher", havePlain ? "plain SQLite" : "",
                havePlain ? "ratio" : "", "target");
    struct Line {
        const char *label, *key, *target;
    };
    const Line lines[] = {
        {"open the connection, median", "open_median", "<= 200 ms"},
        {"open the connection, max", "open_max", ""},
        {"start-up (check, migrate, open), median", "startup_median", ""},
        {"store one new read, median", "store_median", "<= 20 ms"},
        {"store one new read, p95", "store_p95", ""},
        {"store one new read, max", "store_max", ""},
        {"refresh a repeated read, median", "refresh_median", ""},
        {"count of all rows, median", "count_median", ""},
        {"count of all rows, max", "count_max", ""},
    };
    for (const Line &l : lines) {
        std::printf("%-40s %9.2f ms", l.label, mine[l.key]);
        if (havePlain) {
            double p = plain[l.key];
            // The ratio is this build over plain: 6 ms against 2 ms prints 3.0x; a zero plain
            // figure prints 0.
            std::printf(" %9.2f ms %7.1fx", p, p > 0 ? mine[l.key] / p : 0.0);
        } else {
            std::printf(" %12s %8s", "", "");
        }
        std::printf(" %10s\n", l.target);
    }
    // Targets are judged on this build's figures alone and only printed; the exit code stays 0
    // either way.
    bool ok = mine["open_median"] <= 200 && mine["store_median"] <= 20;
    std::printf("\ntargets %s\n", ok ? "met" : "NOT met");
    return 0;
}
