// The history page's Excel export of 65,000 rows (every column the picker
// offers), beside its floor: writing a file of the same size with plain
// writes and an fsync. Target: the export within 3 s.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "XlsWriter.h"

namespace fs = std::filesystem;
using namespace porvan;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kRows = 65000;

// Eleven columns, and historyRow fills c[0] to c[10] by index, so the order and count here must
// stay in step with that function.
const std::vector<XlsColumn> kColumns = {
    {"读卡时间", XlsColumnKind::DateTime}, {"身份证号码"}, {"姓名"}, {"性别"}, {"民族"},
    {"出生日期", XlsColumnKind::Date}, {"家庭住址"}, {"签发机关"}, {"开始有效期", XlsColumnKind::Date},
    {"截止有效期"}, {"追加地址1"},
};

// One history row as the database would hand it over.
bool historyRow(std::size_t i, std::vector<std::string> &c) {
    static const char *kSurnames[] = {"王", "李", "张", "刘", "陈", "杨", "赵", "黄", "周", "吴"};
    static const char *kGiven[] = {"伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳"};
    static const char *kCities[] = {"北京市朝阳区", "上海市浦东新区", "广东省深圳市南山区", "四川省成都市武侯区"};
    static const char *kNations[] = {"汉", "壮", "回", "满", "维吾尔"};
    char buf[64];
    // Day stops at 28, so every month gives a valid date; for i = 13 this is year 1963, month 2,
    // day 14, and the read time is 2024-02-14 13:13:31 (seconds from 91 % 60).
    int year = 1950 + static_cast<int>(i % 55), month = 1 + static_cast<int>(i % 12), day = 1 + static_cast<int>(i % 28);
    std::snprintf(buf, sizeof buf, "2024-%02d-%02d %02d:%02d:%02d", month, day, static_cast<int>(i % 24),
                  static_cast<int>(i % 60), static_cast<int>((i * 7) % 60));
    c[0] = buf;
    // The result is 18 characters, well inside the 64-byte buffer; its last character is picked
    // from 11 by i % 11.
    std::snprintf(buf, sizeof buf, "110105%04d%02d%02d%03d%c", year, month, day, static_cast<int>(i % 1000),
                  "0123456789X"[i % 11]);
    c[1] = buf;
    // The given name has two characters, or three on rows where i % 3 is non-zero (two rows in
    // three).
    c[2] = std::string(kSurnames[i % 10]) + kGiven[(i / 10) % 12] + (i % 3 ? kGiven[(i / 7) % 12] : "");
    c[3] = i % 2 ? "男" : "女";
    c[4] = kNations[i % 5];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
    c[5] = buf;
    c[6] = std::string(kCities[i % 4]) + "建设路" + std::to_string(i % 997) + "号" + std::to_string(i % 31) + "栋" +
           std::to_string(i) + "室";
    c[7] = std::string(kCities[i % 4]) + "公安局";
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", 2010 + static_cast<int>(i % 10), month, day);
    c[8] = buf;
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", 2030 + static_cast<int>(i % 10), month, day);
    // Every 17th row, where i % 17 == 0, gets the literal text instead of a date.
    c[9] = i % 17 ? buf : "长期";
    // Only every 50th row has an extra address; the rest hold an empty string.
    c[10] = i % 50 ? "" : "追加地址" + std::to_string(i);
    return true;
}

// The process id in the name keeps concurrent runs apart; create_directories throws on failure.
fs::path benchFolder() {
    fs::path p = fs::temp_directory_path() / ("desk_xls_bench_" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
}

// The bare work: the same number of bytes written and synced.
double rawWriteSeconds(const fs::path &file, std::size_t bytes) {
    // The data goes out in 64 KiB writes: a 10,000,000-byte file takes 152 full blocks and one of
    // 38,528 bytes.
    std::string block(64 * 1024, 'x');
    auto start = Clock::now();
    // The timing covers open, writes, fsync and close, so the floor includes getting the bytes to
    // disk.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (std::size_t done = 0; fd >= 0 && done < bytes;) {
        std::size_t n = std::min(block.size(), bytes - done);
        if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) break;
        done += n;
    }
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_ExportHistory(benchmark::State &state) {
    fs::path folder = benchFolder();
    fs::path target = folder / "history.xls";
    double total = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        // Every iteration overwrites the same file, and only the writer call is timed.
        XlsResult r = writeXlsWorkbook(target, kColumns, kRows, historyRow);
        total += std::chrono::duration<double>(Clock::now() - start).count();
        if (!r) {
            state.SkipWithError(r.error.c_str());
            break;
        }
    }
    // The floor copies the size of the last export; with no file it is 0, and the raw runs write
    // nothing.
    std::size_t bytes = fs::exists(target) ? fs::file_size(target) : 0;
    std::vector<double> floors;
    // Five runs, then after sorting index 2 is the median.
    for (int i = 0; i < 5; ++i) floors.push_back(rawWriteSeconds(folder / "raw.bin", bytes));
    std::sort(floors.begin(), floors.end());
    // Zero iterations, after an error on the first, give 0 rather than dividing by zero.
    double perExport = state.iterations() ? total / static_cast<double>(state.iterations()) : 0;
    state.counters["export_s"] = perExport;
    state.counters["floor_s"] = floors[floors.size() / 2];
    state.counters["ratio"] = floors[floors.size() / 2] > 0 ? perExport / floors[floors.size() / 2] : 0;
    state.counters["target_s"] = 3.0;
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
    fs::remove_all(folder);
}
// A fixed count of five exports per run.
BENCHMARK(BM_ExportHistory)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
