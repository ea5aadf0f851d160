// Prints a query's rows as a table on any paged device (a printer, the print
// preview's printer, a PDF writer): the title centred above, the column
// titles repeated on every page, rows whose long texts wrap and stretch
// their row, and a footer with the date in the centre and "page/pages" on
// the right. Columns get their optimal widths, scaled to the page width.
//
// Laying out and painting are two steps that report their progress and can
// be cancelled: the layout measures every cell, the painting draws page
// after page, and both take long for a search of many thousand rows.
#pragma once

#include "LongWork.h"
#include "TableSnapshot.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QPagedPaintDevice;

namespace porvan {

// A snapshot laid out on one device's page: the column widths, the rows'
// heights and the rows of each page.
struct TableLayout {
    double width = 0, height = 0, dpi = 0; // the page it was laid out for
    std::vector<double> widths;
    double titleHeight = 0;
    std::vector<double> heights;
    std::vector<std::pair<std::size_t, std::size_t>> pages; // [first, end) rows
    int pageCount() const { return static_cast<int>(pages.size()); }
    // Whether the device's page is still the one it was laid out for.
    bool fits(const QPagedPaintDevice &device) const;
};

// Lays the snapshot out on the device's page (page margins 2 mm, set on the
// device); nullopt when work was cancelled.
std::optional<TableLayout> layoutTable(QPagedPaintDevice &device, const TableSnapshot &snapshot,
                                       LongWork *work = nullptr);

// Paints the laid-out pages (the date is today's, from porvan::now()). The
// pages painted; 0 when the device could not be painted on, or when work was
// cancelled (the pages so far are then on the device).
int paintTable(QPagedPaintDevice &device, const TableSnapshot &snapshot, const TableLayout &layout,
               const std::string &title = kHistoryPrintTitle, LongWork *work = nullptr);

// Both steps. Returns the number of pages printed, 0 when the device could
// not be painted on.
int printTable(QPagedPaintDevice &device, const TableSnapshot &snapshot,
               const std::string &title = kHistoryPrintTitle);

} // namespace porvan
