// A query's rows frozen for printing: the print never goes back to the
// database, so a refresh meanwhile cannot change or close what is printed.
#pragma once

#include <string>
#include <vector>

namespace porvan {

struct TableSnapshot {
    std::vector<std::string> titles;            // column titles, UTF-8
    std::vector<std::vector<std::string>> rows; // one UTF-8 text per column
};

// A snapshot laid out into printed pages by the toolkit layer, which keeps
// what it needs to paint them.
class PrintLayout {
public:
    virtual ~PrintLayout() = default;
    virtual const TableSnapshot &snapshot() const = 0;
    virtual int pageCount() const = 0;
};

inline constexpr const char *kHistoryPrintTitle = "第二代身份证读卡数据";

} // namespace porvan
