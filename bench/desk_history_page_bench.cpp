// The history page on a history of 1,000,000 reads: first, next, previous
// and last page, a page jump, an ID-number search, ID-number, name and
// address substring searches (each beside a scan of the rows' table for the
// same IDs, how the searches read them before they had their indexes),
// storing one new read, deleting all rows of a 1,000-row search, and an
// Excel export of 65,000 rows.
//
// Built twice from this file: desk_history_page_bench over SQLCipher, and
// desk_history_page_plain_bench over plain SQLite with the same layout, the
// floor (one process cannot link both). The SQLCipher build runs the plain
// one itself and prints both side by side with their ratio.
//
//   desk_history_page_bench [--rows N] [--folder DIR] [--machine]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "HistoryWorker.h"
#include "BenchSupport.h"
#include "HistoryGenerator.h"
#include "HistoryPage.h"
#include "HistoryQuery.h"
#include "SqlDb.h"
#include "uDatebase.h"

namespace fs = std::filesystem;
using namespace porvan;

namespace {

using bench::Clock;
using bench::kPlain;
using bench::msSince;
using bench::Results;

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A view that shows nothing and answers every box with OK.
// The benchmark times the page's own work: no progress shown, no pages laid out.
struct NoProgress : LongWork {
    bool step(std::size_t, std::size_t) override { return true; }
};
struct RowsOnly : PrintLayout {
    explicit RowsOnly(TableSnapshot s) : snap(std::move(s)) {}
    const TableSnapshot &snapshot() const override { return snap; }
    int pageCount() const override { return 1; }
    TableSnapshot snap;
};

class NullView : public HistoryPageView {
public:
    void showRows(const std::vector<HistoryListRow> &r) override { shown = r.size(); }
    void setRecordCountText(const std::string &) override {}
    void setPageLabel(const std::string &) override {}
    void setPageEditText(const std::string &) override {}
    int currentRow() const override { return 0; }
    int rowsPerPageFit() const override { return 15; }
    void presetPickers(const DateTime &, const DateTime &, const DateTime &) override {}
    HistorySearchControls searchControls() const override { return controls; }
    void notice(const std::string &t) override { std::fprintf(stderr, "notice: %s\n", t.c_str()); }
    bool confirm(const std::string &) override { return true; }
    void errorBox(const std::string &t) override { std::fprintf(stderr, "error: %s\n", t.c_str()); }
    void plainMessage(const std::string &) override {}
    std::optional<ExcelExportChoice> chooseExcelExport() override { return excel; }
    std::unique_ptr<LongWork> beginWork(const std::string &) override { return std::make_unique<NoProgress>(); }
    std::unique_ptr<PrintLayout> layoutPrint(TableSnapshot snapshot, LongWork &) override {
        return std::make_unique<RowsOnly>(std::move(snapshot));
    }
    void previewPrint(PrintLayout &) override {}
    bool waitForJob(HistoryJob &job, const std::string &) override {
        job.wait();
        return true;
    }

    std::size_t shown = 0;
    HistorySearchControls controls;
    std::optional<ExcelExportChoice> excel;
};

template <class F> double timeMedian(int runs, F &&f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        f();
        t.push_back(msSince(start));
    }
    return median(t);
}

Results measure(const DatabaseConfig &config, std::uint64_t rows, bool quiet) {
    Results r;
    bench::generateHistory(config, rows, [&](std::uint64_t done) {
        if (!quiet) std::fprintf(stderr, "\r  generating: %llu rows", static_cast<unsigned long long>(done));
    });
    if (!quiet) std::fprintf(stderr, "\n");
    HistoryConnection conn;
    if (!initadoq(conn, config).ok()) {
        std::fprintf(stderr, "cannot open %s\n", config.file.c_str());
        std::exit(1);
    }
    NullView view;
    // The page's work on its worker, as in the program (a connection of its own).
    HistoryWorker worker(config);
    THistoryPage page(worker, view);
    page.prepareOpen();
    r["all_records_ms"] = timeMedian(3, [&] { page.showAllRecords(); }); // counts again each time
    page.showAllRecords();
    r["first_page_ms"] = timeMedian(20, [&] { page.showPage(1); });
    r["next_page_ms"] = timeMedian(20, [&] { page.nextPage(); });
    r["prior_page_ms"] = timeMedian(20, [&] { page.priorPage(); });
    r["last_page_ms"] = timeMedian(5, [&] { page.pageEditEnter(std::to_string(page.pageCount())); });
    r["page_jump_mid_ms"] = timeMedian(5, [&] { page.pageEditEnter(std::to_string(page.pageCount() / 2)); });
    r["page_jump_quarter_ms"] = timeMedian(5, [&] { page.pageEditEnter(std::to_string(page.pageCount() / 4)); });

    // Searches: count and first page, as the search button does; each run
    // after all records, so that no count of the same search is at hand.
    auto search = [&](HistorySearchControls c) {
        view.controls = c;
        page.search();
    };
    // The median, and under firstKey the first run, whose
    // index pages were not yet in the connection's memory.
    auto timeSearch = [&](int runs, const HistorySearchControls &c, const char *firstKey = nullptr) {
        std::vector<double> t;
        for (int i = 0; i < runs; ++i) {
            page.showAllRecords();
            auto start = Clock::now();
            search(c);
            t.push_back(msSince(start));
        }
        if (firstKey) r[firstKey] = t.front();
        return median(t);
    };
    HistorySearchControls id;
    id.idChecked = true;
    id.idText = bench::generatedIdNumber(bench::generatedPerson(rows / 2));
    r["id_search_ms"] = timeSearch(5, id, "id_search_first_ms");
    r["id_search_next_ms"] = timeMedian(5, [&] { page.showPage(1); });
    r["id_search_rows"] = static_cast<double>(view.shown);
    HistorySearchControls name;
    name.nameChecked = true;
    name.nameText = bench::generatedRow(rows / 3).name.substr(0, 3); // one character (UTF-8)
    r["name_search_ms"] = timeSearch(3, name, "name_search_first_ms");
    r["name_search_next_ms"] = timeMedian(5, [&] { page.nextPage(); });
    HistorySearchControls addr;
    addr.addressChecked = true;
    addr.addressText = "中山路";
    r["address_search_ms"] = timeSearch(3, addr, "address_search_first_ms");
    r["address_search_last_ms"] = timeMedian(5, [&] { page.pageEditEnter(std::to_string(page.pageCount())); });
    // Part of an ID number: a birth date, about 45 rows.
    HistorySearchControls idPart;
    idPart.idChecked = true;
    idPart.idText = bench::generatedIdNumber(bench::generatedPerson(rows / 5)).substr(6, 8);
    r["id_part_search_ms"] = timeSearch(5, idPart);
    {
        const BoundSql count = HistoryQuery::search(criteriaFromControls(idPart)).countSql();
        sql::Statement st = conn.db().prepare(count.text);
        count.bindTo(st);
        r["id_part_search_rows"] = st.step() ? static_cast<double>(st.columnInt64(0)) : 0.0;
    }

    // The same searches' ID lists read from the rows' table, as before the
    // indexes: the figure the searches are compared with.
    auto timeTableScan = [&](int runs, const HistorySearchControls &c) {
        const HistoryQuery q = HistoryQuery::search(criteriaFromControls(c));
        BoundSql list = q.whereSql();
        list.text = "SELECT ID FROM ReadHistoryRows NOT INDEXED" + list.text;
        return timeMedian(runs, [&] {
            std::vector<std::int64_t> ids;
            sql::Statement st = conn.db().prepare(list.text);
            list.bindTo(st);
            while (st.step()) ids.push_back(st.columnInt64(0));
            std::sort(ids.begin(), ids.end());
        });
    };
    r["name_table_scan_ms"] = timeTableScan(3, name);
    r["address_table_scan_ms"] = timeTableScan(3, addr);
    r["id_part_table_scan_ms"] = timeTableScan(3, idPart);

    // Storing one new read, its number in no row yet (the indexes grow by one
    // entry each).
    {
        const auto serialBase = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
        std::vector<double> t;
        for (std::uint64_t i = 0; i < 50; ++i) {
            const CardRecord card = bench::newCard(rows + i, serialBase + i);
            auto start = Clock::now();
            SaveResult s = SaveReadRecord(conn, card);
            t.push_back(msSince(start));
            if (s.outcome != SaveOutcome::Appended) {
                std::fprintf(stderr, "store: %s\n", s.detail.c_str());
                std::exit(1);
            }
        }
        r["store_one_ms"] = median(t);
    }

    // Delete all of a 1,000-row search: the rows of a read-time range.
    // Reads lie 30 s apart in ID order, so 1,000 rows in a row that are
    // still there (earlier runs deleted some) make a range of 1,000 reads.
    auto timeAt = [&](std::int64_t offset) {
        sql::Statement st = conn.db().prepare("SELECT 读卡时间 FROM ReadHistoryRows ORDER BY ID LIMIT 1 OFFSET ?");
        st.bind(1, offset);
        return st.step() ? *parseDateTime(st.columnText(0)) : DateTime{};
    };
    const std::int64_t from = conn.db().queryInt64("SELECT count(*) FROM ReadHistoryRows") / 2 + 7;
    HistorySearchControls range;
    range.startChecked = range.endChecked = true;
    auto when = [&](std::uint64_t index) { return *parseDateTime(bench::generatedRow(index).readTime); };
    range.startDate = range.startTime = timeAt(from);
    range.endDate = range.endTime = timeAt(from + 999);
    search(range);
    const std::int64_t before = conn.db().queryInt64("SELECT count(*) FROM ReadHistoryRows");
    auto start = Clock::now();
    page.deleteAll();
    r["delete_1000_ms"] = msSince(start);
    r["deleted_rows"] = static_cast<double>(before - conn.db().queryInt64("SELECT count(*) FROM ReadHistoryRows"));

    // Excel export of 65,000 rows (the first 65,000 IDs), every column.
    HistorySearchControls upTo;
    upTo.endChecked = true;
    upTo.endDate = upTo.endTime = when(64999);
    search(upTo);
    const fs::path xls = config.file.parent_path() / "export.xls";
    ExcelExportChoice all;
    all.fileName = xls.string();
    for (const char *f : kExcelExportFields) all.fields.emplace_back(f);
    view.excel = all;
    start = Clock::now();
    page.exportExcel();
    r["excel_65000_ms"] = msSince(start);
    std::error_code ec;
    const auto size = fs::file_size(xls, ec);
    r["excel_mb"] = ec ? 0.0 : static_cast<double>(size) / 1e6;
    fs::remove(xls, ec);
    // What the process held at its most: the indexes kept in memory among it.
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    r["peak_memory_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return r;
}


} // namespace

int main(int argc, char **argv) {
    std::uint64_t rows = 1000000;
    fs::path folder = PORVAN_BENCH_DATA;
    bool machine = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--rows") && i + 1 < argc) rows = std::strtoull(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--folder") && i + 1 < argc) folder = argv[++i];
        else if (!std::strcmp(argv[i], "--machine")) machine = true;
    }
    // A history of its own (this run deletes rows), refilled by the generator.
    DatabaseConfig config;
    fs::path dir = folder / (kPlain ? "history-page-plain" : "history-page-cipher");
    fs::create_directories(dir);
    config.file = dir / kDatabaseFileName;
    config.password = SecretText("482957");
    Results mine = measure(config, rows, machine);
    if (machine) {
        bench::printMachineResults(mine);
        return 0;
    }
#ifndef PORVAN_PLAIN_SQLITE
    Results plain;
    if (!bench::runPlainBuild({PORVAN_PLAIN_BENCH, "--machine", "--rows", std::to_string(rows), "--folder",
                               folder.string()},
                              plain))
        std::fprintf(stderr, "(the plain SQLite build did not run: no ratio)\n");
    std::printf("history page, %llu rows        SQLCipher     plain SQLite   ratio   target\n",
                static_cast<unsigned long long>(rows));
    const std::map<std::string, const char *> targets{
        {"first_page_ms", "<= 50 ms"},     {"next_page_ms", "<= 50 ms"},      {"prior_page_ms", "<= 50 ms"},
        {"last_page_ms", "<= 50 ms"},      {"page_jump_mid_ms", "<= 50 ms"},  {"page_jump_quarter_ms", "<= 50 ms"},
        {"id_search_ms", "<= 50 ms"},      {"id_search_next_ms", "<= 50 ms"}, {"name_search_next_ms", "<= 50 ms"},
        {"address_search_last_ms", "<= 50 ms"},      {"name_search_ms", "<= 300 ms"}, {"address_search_ms", "<= 800 ms"},
        {"id_part_search_ms", "<= 150 ms"},          {"store_one_ms", "<= 20 ms"},    {"excel_65000_ms", "<= 3000 ms"}};
    for (const auto &[k, v] : mine) {
        double p = plain.count(k) ? plain[k] : 0;
        auto t = targets.find(k);
        std::printf("  %-26s %12.1f %14.1f %7.2f   %s\n", k.c_str(), v, p, p > 0 ? v / p : 0.0,
                    t == targets.end() ? "" : t->second);
    }
    // Each substring search beside the table scan of the same run (the way
    // it read the rows before the indexes), in both builds.
    std::printf("substring search vs table scan   search   table scan   ratio    (plain: search   table scan   ratio)\n");
    for (const char *k : {"name", "address", "id_part"}) {
        const std::string s = std::string(k) + "_search_ms", scan = std::string(k) + "_table_scan_ms";
        auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
        std::printf("  %-26s %10.1f %12.1f %7.2f    %14.1f %12.1f %7.2f\n", k, mine[s], mine[scan],
                    ratio(mine[s], mine[scan]), plain[s], plain[scan], ratio(plain[s], plain[scan]));
    }
#else
    bench::printMachineResults(mine);
#endif
    return 0;
}
