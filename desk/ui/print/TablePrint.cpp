#include "TablePrint.h"

#include "uPublic.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <utility>

namespace porvan {
namespace {

// The grid printer's fonts; a CJK font stands in for glyphs they lack.
QFont printFont(const char *family, double points) {
    QFont f;
    f.setFamilies({QString::fromLatin1(family), QStringLiteral("WenQuanYi Micro Hei")});
    f.setPointSizeF(points);
    return f;
}

QString cellText(const std::string &utf8) {
    QString s = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    s.replace(QLatin1Char('\n'), QChar::LineSeparator);
    s.remove(QLatin1Char('\r'));
    return s;
}

QTextOption wrapping(Qt::Alignment alignment) {
    QTextOption o(alignment);
    o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return o;
}

// Height of a text wrapped to width (a single line when it fits).
double textHeight(const QString &text, double advance, double width, const QFont &font, QPaintDevice *device) {
    QFontMetricsF fm(font, device);
    if (advance <= width && !text.contains(QChar::LineSeparator)) return fm.height();
    QTextLayout layout(text, font, device);
    layout.setTextOption(wrapping(Qt::AlignLeft));
    double height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        height += line.height();
    }
    layout.endLayout();
    return std::max(height, fm.height());
}

// Fits the columns to the page width. A narrow table is widened in
// proportion; in a wide one the narrow columns keep their width and the
// widest share what is left, their texts wrapping.
void fitToWidth(std::vector<double> &widths, double padding, double pageWidth) {
    if (widths.empty()) return;
    double natural = 0;
    for (double &w : widths) natural += (w += padding);
    if (natural <= pageWidth) {
        for (double &w : widths) w *= pageWidth / natural;
        return;
    }
    std::vector<std::size_t> order(widths.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return widths[a] < widths[b]; });
    double left = pageWidth;
    for (std::size_t k = 0; k < order.size(); ++k) {
        double share = left / double(order.size() - k);
        if (widths[order[k]] <= share) {
            left -= widths[order[k]];
            continue;
        }
        for (std::size_t j = k; j < order.size(); ++j) widths[order[j]] = share;
        break;
    }
}

} // namespace

int printTable(QPagedPaintDevice &device, const TableSnapshot &snapshot, const std::string &title) {
    device.setPageMargins(QMarginsF(2, 2, 2, 2), QPageLayout::Millimeter);
    QPainter painter;
    if (!painter.begin(&device)) return 0;

    const double mm = device.logicalDpiY() / 25.4;
    const double pad = 0.8 * mm;
    const QFont headerFont = printFont("MS Sans Serif", 18);  // -24 px at 96 dpi
    const QFont footerFont = printFont("MS Sans Serif", 8.25); // -11 px
    const QFont bodyFont = printFont("Microsoft Sans Serif", 9);
    const QFontMetricsF body(bodyFont, &device);
    const QRectF page(0, 0, device.width(), device.height());

    const double headerHeight = QFontMetricsF(headerFont, &device).height() + 2 * mm;
    const double footerHeight = QFontMetricsF(footerFont, &device).height() + 2 * mm;
    const double tableTop = headerHeight;
    const double tableBottom = page.height() - footerHeight;

    // Optimal column widths: the widest text of each column, titles included.
    const std::size_t columns = snapshot.titles.size();
    std::vector<QString> titles;
    std::vector<double> widths(columns, 0);
    for (std::size_t c = 0; c < columns; ++c) {
        titles.push_back(cellText(snapshot.titles[c]));
        widths[c] = body.horizontalAdvance(titles[c]);
    }
    std::vector<double> advances(snapshot.rows.size() * columns, 0);
    for (std::size_t r = 0; r < snapshot.rows.size(); ++r) {
        const auto &row = snapshot.rows[r];
        for (std::size_t c = 0; c < columns && c < row.size(); ++c) {
            double a = body.horizontalAdvance(cellText(row[c]));
            advances[r * columns + c] = a;
            widths[c] = std::max(widths[c], a);
        }
    }
    // A little room beyond the measured advance, so that a text that fits is
    // never wrapped by rounding.
    fitToWidth(widths, 2 * pad + 0.3 * mm, page.width() - 0.2 * mm); // the right border inside

    auto rowHeight = [&](auto textOf, const double *advance) {
        double h = body.height();
        for (std::size_t c = 0; c < columns; ++c) {
            QString text = textOf(c);
            if (text.isEmpty()) continue;
            double a = advance ? advance[c] : body.horizontalAdvance(text);
            h = std::max(h, textHeight(text, a, widths[c] - 2 * pad, bodyFont, &device));
        }
        return h + 2 * pad;
    };
    auto rowText = [&](std::size_t r) {
        return [&snapshot, r](std::size_t c) {
            const auto &row = snapshot.rows[r];
            return c < row.size() ? cellText(row[c]) : QString();
        };
    };
    const double titleHeight = rowHeight([&](std::size_t c) { return titles[c]; }, nullptr);
    const double room = std::max(tableBottom - tableTop - titleHeight, body.height());

    // Page breaks: as many whole rows as fit below the titles; a row taller
    // than a page is cut to the page.
    std::vector<double> heights(snapshot.rows.size());
    std::vector<std::pair<std::size_t, std::size_t>> pages;
    std::size_t first = 0;
    double used = 0;
    for (std::size_t r = 0; r < snapshot.rows.size(); ++r) {
        heights[r] = std::min(rowHeight(rowText(r), columns ? &advances[r * columns] : nullptr), room);
        if (used + heights[r] > room && r > first) {
            pages.emplace_back(first, r);
            first = r;
            used = 0;
        }
        used += heights[r];
    }
    pages.emplace_back(first, snapshot.rows.size());

    const QString date = QString::fromStdString(formatDate(now()));
    const QString heading = QString::fromStdString(title);
    QPen grid(Qt::black);
    grid.setWidthF(0.2 * mm);

    auto paintRow = [&](double y, double h, auto textOf, bool isTitle) {
        double x = 0;
        for (std::size_t c = 0; c < columns; ++c) {
            QRectF cell(x, y, widths[c], h);
            if (isTitle) painter.fillRect(cell, QColor(0xE0, 0xE0, 0xE0));
            painter.setPen(grid);
            painter.drawRect(cell);
            painter.setPen(Qt::black);
            painter.drawText(cell.adjusted(pad, pad, -pad, -pad), textOf(c),
                             wrapping(Qt::AlignLeft | Qt::AlignVCenter));
            x += widths[c];
        }
    };

    const int pageCount = static_cast<int>(pages.size());
    for (int p = 0; p < pageCount; ++p) {
        if (p > 0 && !device.newPage()) {
            painter.end();
            return 0;
        }
        painter.setFont(headerFont);
        painter.setPen(Qt::black);
        painter.drawText(QRectF(0, 0, page.width(), headerHeight - 2 * mm), Qt::AlignCenter, heading);
        painter.setFont(footerFont);
        QRectF footer(0, tableBottom + 2 * mm, page.width(), footerHeight - 2 * mm);
        painter.drawText(footer, Qt::AlignCenter, date);
        painter.drawText(footer, Qt::AlignRight | Qt::AlignVCenter,
                         QStringLiteral("%1/%2").arg(p + 1).arg(pageCount));

        painter.setFont(bodyFont);
        painter.setClipRect(QRectF(0, tableTop, page.width(), tableBottom - tableTop));
        double y = tableTop;
        paintRow(y, titleHeight, [&](std::size_t c) { return titles[c]; }, true);
        y += titleHeight;
        for (std::size_t r = pages[p].first; r < pages[p].second; ++r) {
            paintRow(y, heights[r], rowText(r), false);
            y += heights[r];
        }
        painter.setClipping(false);
    }
    return painter.end() ? pageCount : 0;
}

} // namespace porvan
