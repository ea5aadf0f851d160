// The stand-in card renderer: the entry points of DrawCardData, as the
// program declares them (CardSdkApi.h), drawn with QPainter and printed
// through QPrinter. The host is the desk program, a Qt GUI application;
// without one nothing is drawn (fonts need it).
//
// DRAWCARD_PRINTER in the environment replaces the system's default
// printer: "none" acts as if there were no printer, "pdf:PATH" prints to
// the PDF file PATH.
// Only the two entry points defined here are exported.
#pragma GCC visibility push(default)
#include "CardSdkApi.h"
#pragma GCC visibility pop

#include "CardPainter.h"

#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSaveFile>
#include <QString>

#include <cstdlib>
#include <memory>

namespace {

bool haveGuiApplication() { return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr; }

QString pathOf(const char *path) { return QFile::decodeName(QByteArray(path)); }

// The printer to use: DRAWCARD_PRINTER's stand-in, or the system's default;
// null when there is none.
std::unique_ptr<QPrinter> choosePrinter() {
    const char *choice = std::getenv("DRAWCARD_PRINTER");
    QByteArray target = choice ? QByteArray(choice) : QByteArray();
    if (target == "none") return nullptr;
    if (target.startsWith("pdf:")) {
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(QFile::decodeName(target.mid(4)));
        return printer;
    }
    QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull()) return nullptr;
    return std::make_unique<QPrinter>(info, QPrinter::HighResolution);
}

int saveCard(const char *record, const char *bmpPath) {
    if (!record || !bmpPath || !*bmpPath || !haveGuiApplication()) return 0;
    const QString path = pathOf(bmpPath);
    // A photo that does not load leaves the photo area empty.
    QImage photo(path);
    QImage card = porvan::drawcard::drawCard(porvan::drawcard::cardTextsFromRecord(record), photo);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return 0;
    if (!card.save(&file, "BMP")) {
        file.cancelWriting();
        return 0;
    }
    return file.commit() ? 1 : 0;
}

int printCard(const char *bmpPath, int left, int top) {
    if (!bmpPath || !*bmpPath || !haveGuiApplication()) return 0;
    QImage card(pathOf(bmpPath));
    if (card.isNull()) return 0;
    std::unique_ptr<QPrinter> printer = choosePrinter();
    if (!printer) return 0;
    printer->setDocName(QStringLiteral("居民身份证"));
    printer->setFullPage(true); // offsets from the paper's edge
    QPainter p;
    if (!p.begin(printer.get())) return 0;
    const double mm = printer->resolution() / 25.4;
    // As wide as a real card (85.6 mm), the height in proportion.
    const double width = 85.6 * mm;
    QRectF at(left * mm, top * mm, width, width * card.height() / card.width());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(at, card);
    return p.end() ? 1 : 0;
}

} // namespace

extern "C" int SaveCardData2Bmp(const char *record, const char *bmpPath) {
    try {
        return saveCard(record, bmpPath);
    } catch (...) {
        return 0;
    }
}

extern "C" int PrintCard(const char *bmpPath, int left, int top) {
    try {
        return printCard(bmpPath, left, top);
    } catch (...) {
        return 0;
    }
}
