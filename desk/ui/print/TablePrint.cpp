#include "TablePrint.h"

#include "uPublic.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>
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

// The cell's text, at most limit characters of it.
QString cellText(const std::string &utf8, std::size_t limit) {
    std::size_t end = 0;
    for (std::size_t chars = 0; end < utf8.size(); ++end) {
        if ((static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) continue;
        if (chars++ == limit) break;
    }
    QString s = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(end));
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

// What the layout and the painting share: the fonts and the page's parts.
struct Metrics {
    double mm, pad;
    QFont headerFont, footerFont, bodyFont;
    QRectF page;
    double headerHeight, footerHeight, tableTop, tableBottom;
};

Metrics metricsOf(QPagedPaintDevice &device) {
    Metrics m;
    m.mm = device.logicalDpiY() / 25.4;
    m.pad = 0.8 * m.mm;
    m.headerFont = printFont("MS Sans Serif", 18);  // -24 px at 96 dpi
    m.footerFont = printFont("MS Sans Serif", 8.25); // -11 px
    m.bodyFont = printFont("Microsoft Sans Serif", 9);
    m.page = QRectF(0, 0, device.width(), device.height());
    m.headerHeight = QFontMetricsF(m.headerFont, &device).height() + 2 * m.mm;
    m.footerHeight = QFontMetricsF(m.footerFont, &device).height() + 2 * m.mm;
    m.tableTop = m.headerHeight;
    m.tableBottom = m.page.height() - m.footerHeight;
    return m;
}

// A cell shows at most one page of text (a taller row is cut to the page):
// the characters a page holds at the body font, its narrowest glyph taken
// as a quarter of a line high, are all of a cell that is measured and
// painted. A text of a megabyte costs no more than a full page.
std::size_t cellCharLimit(const Metrics &m, const QFontMetricsF &body) {
    const double narrowest = std::max(body.height() / 4, 1.0);
    const double lines = std::ceil(m.page.height() / std::max(body.lineSpacing(), 1.0));
    return static_cast<std::size_t>(std::ceil(m.page.width() / narrowest) * lines);
}

// How often the work is told (rows measured, pages painted): every so many
// rows, and sooner when their texts are long.
constexpr std::size_t kRowsPerStep = 256;
constexpr std::size_t kCharsPerStep = 1 << 18;

} // namespace

bool TableLayout::fits(const QPagedPaintDevice &device) const {
    return width == device.width() && height == device.height() && dpi == device.logicalDpiY();
}

std::optional<TableLayout> layoutTable(QPagedPaintDevice &device, const TableSnapshot &snapshot, LongWork *work) {
    device.setPageMargins(QMarginsF(2, 2, 2, 2), QPageLayout::Millimeter);
    const Metrics m = metricsOf(device);
    const QFontMetricsF body(m.bodyFont, &device);
    const double pad = m.pad;
    const std::size_t limit = cellCharLimit(m, body);
    TableLayout out;
    out.width = device.width();
    out.height = device.height();
    out.dpi = device.logicalDpiY();
    const std::size_t rows = snapshot.rows.size();
    // Measuring is one half of the work, breaking the rows into pages the other.
    auto told = [&](std::size_t done) { return !work || work->step(done, 2 * rows); };

    // Optimal column widths: the widest text of each column, titles included.
    const std::size_t columns = snapshot.titles.size();
    std::vector<QString> titles;
    std::vector<double> &widths = out.widths;
    widths.assign(columns, 0);
    for (std::size_t c = 0; c < columns; ++c) {
        titles.push_back(cellText(snapshot.titles[c], limit));
        widths[c] = body.horizontalAdvance(titles[c]);
    }
    std::vector<double> advances(rows * columns, 0);
    std::size_t chars = 0; // measured since the work was last told
    auto due = [&](std::size_t r) {
        if ((r + 1) % kRowsPerStep != 0 && chars < kCharsPerStep) return false;
        chars = 0;
        return true;
    };
    for (std::size_t r = 0; r < rows; ++r) {
        const auto &row = snapshot.rows[r];
        for (std::size_t c = 0; c < columns && c < row.size(); ++c) {
            const QString text = cellText(row[c], limit);
            chars += static_cast<std::size_t>(text.size());
            double a = body.horizontalAdvance(text);
            advances[r * columns + c] = a;
            widths[c] = std::max(widths[c], a);
        }
        if (due(r) && !told(r + 1)) return std::nullopt;
    }
    chars = 0;
    // A little room beyond the measured advance, so that a text that fits is
    // never wrapped by rounding.
    fitToWidth(widths, 2 * pad + 0.3 * m.mm, m.page.width() - 0.2 * m.mm); // the right border inside

    auto rowHeight = [&](auto textOf, const double *advance) {
        double h = body.height();
        for (std::size_t c = 0; c < columns; ++c) {
            QString text = textOf(c);
            if (text.isEmpty()) continue;
            double a = advance ? advance[c] : body.horizontalAdvance(text);
            h = std::max(h, textHeight(text, a, widths[c] - 2 * pad, m.bodyFont, &device));
        }
        return h + 2 * pad;
    };
    out.titleHeight = rowHeight([&](std::size_t c) { return titles[c]; }, nullptr);
    const double room = std::max(m.tableBottom - m.tableTop - out.titleHeight, body.height());

    // Page breaks: as many whole rows as fit below the titles; a row taller
    // than a page is cut to the page.
    out.heights.resize(rows);
    std::size_t first = 0;
    double used = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        const auto &row = snapshot.rows[r];
        auto textOf = [&](std::size_t c) {
            QString text = c < row.size() ? cellText(row[c], limit) : QString();
            chars += static_cast<std::size_t>(text.size());
            return text;
        };
        out.heights[r] = std::min(rowHeight(textOf, columns ? &advances[r * columns] : nullptr), room);
        if (used + out.heights[r] > room && r > first) {
            out.pages.emplace_back(first, r);
            first = r;
            used = 0;
        }
        used += out.heights[r];
        if (due(r) && !told(rows + r + 1)) return std::nullopt;
    }
    out.pages.emplace_back(first, rows);
    if (!told(2 * rows)) return std::nullopt;
    return out;
}

int paintTable(QPagedPaintDevice &device, const TableSnapshot &snapshot, const TableLayout &layout,
               const std::string &title, LongWork *work) {
    device.setPageMargins(QMarginsF(2, 2, 2, 2), QPageLayout::Millimeter);
    QPainter painter;
    if (!painter.begin(&device)) return 0;
    const Metrics m = metricsOf(device);
    const double pad = m.pad;
    const std::size_t limit = cellCharLimit(m, QFontMetricsF(m.bodyFont, &device));
    const std::size_t columns = snapshot.titles.size();
    std::vector<QString> titles;
    for (const auto &t : snapshot.titles) titles.push_back(cellText(t, limit));

    const QString date = QString::fromStdString(formatDate(now()));
    const QString heading = QString::fromStdString(title);
    QPen grid(Qt::black);
    grid.setWidthF(0.2 * m.mm);

    auto paintRow = [&](double y, double h, auto textOf, bool isTitle) {
        double x = 0;
        for (std::size_t c = 0; c < columns && c < layout.widths.size(); ++c) {
            QRectF cell(x, y, layout.widths[c], h);
            if (isTitle) painter.fillRect(cell, QColor(0xE0, 0xE0, 0xE0));
            painter.setPen(grid);
            painter.drawRect(cell);
            painter.setPen(Qt::black);
            painter.drawText(cell.adjusted(pad, pad, -pad, -pad), textOf(c),
                             wrapping(Qt::AlignLeft | Qt::AlignVCenter));
            x += layout.widths[c];
        }
    };

    const int pageCount = layout.pageCount();
    for (int p = 0; p < pageCount; ++p) {
        if (p > 0 && !device.newPage()) {
            painter.end();
            return 0;
        }
        painter.setFont(m.headerFont);
        painter.setPen(Qt::black);
        painter.drawText(QRectF(0, 0, m.page.width(), m.headerHeight - 2 * m.mm), Qt::AlignCenter, heading);
        painter.setFont(m.footerFont);
        QRectF footer(0, m.tableBottom + 2 * m.mm, m.page.width(), m.footerHeight - 2 * m.mm);
        painter.drawText(footer, Qt::AlignCenter, date);
        painter.drawText(footer, Qt::AlignRight | Qt::AlignVCenter,
                         QStringLiteral("%1/%2").arg(p + 1).arg(pageCount));

        painter.setFont(m.bodyFont);
        painter.setClipRect(QRectF(0, m.tableTop, m.page.width(), m.tableBottom - m.tableTop));
        double y = m.tableTop;
        paintRow(y, layout.titleHeight, [&](std::size_t c) { return titles[c]; }, true);
        y += layout.titleHeight;
        const auto [first, end] = layout.pages[static_cast<std::size_t>(p)];
        for (std::size_t r = first; r < end && r < snapshot.rows.size(); ++r) {
            const auto &row = snapshot.rows[r];
            paintRow(y, layout.heights[r],
                     [&](std::size_t c) { return c < row.size() ? cellText(row[c], limit) : QString(); }, false);
            y += layout.heights[r];
        }
        painter.setClipping(false);
        if (work && !work->step(static_cast<std::size_t>(p + 1), static_cast<std::size_t>(pageCount))) {
            painter.end();
            return 0;
        }
    }
    return painter.end() ? pageCount : 0;
}

int printTable(QPagedPaintDevice &device, const TableSnapshot &snapshot, const std::string &title) {
    std::optional<TableLayout> layout = layoutTable(device, snapshot);
    return layout ? paintTable(device, snapshot, *layout, title) : 0;
}

} // namespace porvan
