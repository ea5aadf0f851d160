// What the desk's history benchmarks share: their clock, their results as
// "name value" lines, and the run of their plain-SQLite build (the floor) as
// a child process.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace porvan::bench {

#ifdef PORVAN_PLAIN_SQLITE
inline constexpr bool kPlain = true;
#else
inline constexpr bool kPlain = false;
#endif

using Clock = std::chrono::steady_clock;
using Results = std::map<std::string, double>;

inline double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Writes the results to standard output, one "name value" line each.
void printMachineResults(const Results &results);

// Runs args[0] with args (no shell) and reads the "name value" lines it
// prints; false when it cannot be started or does not exit 0.
bool runPlainBuild(const std::vector<std::string> &args, Results &out);

} // namespace porvan::bench
