// Prints a query's rows as a table on any paged device (a printer, the print
// preview's printer, a PDF writer): the title centred above, the column
// titles repeated on every page, rows whose long texts wrap and stretch
// their row, and a footer with the date in the centre and "page/pages" on
// the right. Columns get their optimal widths, scaled to the page width.
#pragma once

#include "TableSnapshot.h"

#include <string>

class QPagedPaintDevice;

namespace porvan {

// Paints the snapshot on the device (page margins 2 mm; the date is today's,
// from porvan::now()). Returns the number of pages printed, 0 when the device
// could not be painted on.
int printTable(QPagedPaintDevice &device, const TableSnapshot &snapshot,
               const std::string &title = kHistoryPrintTitle);

} // namespace porvan
