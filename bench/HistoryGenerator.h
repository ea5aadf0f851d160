// A generated read history for the desk program's benchmarks: rows that
// look like real reads (about four reads per person, Chinese names and
// addresses, valid ID numbers with their check digit, 1024-byte photos),
// the same for the same index and seed, one read every 30 seconds from
// 2019-01-01 08:00:00 on.
//
// Built twice: porvan_history_gen over SQLCipher (porvan_core) and
// porvan_history_gen_plain over plain SQLite (the same file layout without
// encryption), so a benchmark can report the cost of the encryption.
#pragma once

#include <cstdint>
#include <functional>

#include "uDatebase.h"

namespace porvan::bench {

inline constexpr std::uint64_t kDefaultHistorySeed = 20190101;
// The people whose reads the history holds.
inline constexpr std::uint64_t kGeneratedPeople = 250000;

// The row at index (0-based; a fresh file gives it the ID index + 1).
HistoryRow generatedRow(std::uint64_t index, std::uint64_t seed = kDefaultHistorySeed);

// The person the row at index belongs to, and that person's ID number: a
// search for it finds every row of that person.
std::uint64_t generatedPerson(std::uint64_t index, std::uint64_t seed = kDefaultHistorySeed);
std::string generatedIdNumber(std::uint64_t person, std::uint64_t seed = kDefaultHistorySeed);

// A card like the row at index, with an ID number no row has ("99" and the
// serial in 16 digits): what a store of a new read is timed with.
CardRecord newCard(std::uint64_t index, std::uint64_t serial);

struct GenerateReport {
    std::uint64_t rowsBefore = 0;
    std::uint64_t rowsAfter = 0;
    double seconds = 0; // time spent adding rows
};

// Creates the database (as the program does at its first two starts) and
// fills it up to `rows` rows in one transaction; a file that already holds
// that many is left as it is. progress is called now and then with the rows
// written so far. Throws on failure.
GenerateReport generateHistory(const DatabaseConfig &config, std::uint64_t rows,
                               const std::function<void(std::uint64_t)> &progress = {},
                               std::uint64_t seed = kDefaultHistorySeed);

} // namespace porvan::bench
