// Fills the history database of a program folder with generated reads.
//
//   desk_history_gen FOLDER [ROWS]   (default 1,000,000 rows)
//
// The folder's password setting is used, as the program would.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "HistoryGenerator.h"

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s FOLDER [ROWS]\n", argv[0]);
        return 2;
    }
    std::uint64_t rows = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 1000000;
    porvan::DatabaseConfig config;
    porvan::DbStatus loaded = porvan::loadDatabaseConfig(config, argv[1]);
    if (!loaded.ok()) {
        std::fprintf(stderr, "%s\n", loaded.detail.c_str());
        return 1;
    }
    try {
        auto report = porvan::bench::generateHistory(config, rows, [](std::uint64_t done) {
            std::fprintf(stderr, "\r%llu rows", static_cast<unsigned long long>(done));
        });
        std::fprintf(stderr, "\n%s: %llu rows (%llu added in %.1f s)\n", config.file.c_str(),
                     static_cast<unsigned long long>(report.rowsAfter),
                     static_cast<unsigned long long>(report.rowsAfter - report.rowsBefore), report.seconds);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
