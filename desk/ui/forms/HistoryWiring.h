// The history page's photo export, XML import/backup and card preview,
// connected to the forms that do the work. The forms are created once at
// start-up by the caller and outlive the page's signals.
#pragma once

#include <cstdint>
#include <optional>

#include "CardPreview.h"
#include "uDatebase.h"

class QWidget;

namespace porvan {

class HistoryPageWidget;
class TOutFileFrm;
class TShowIDInfoFrm;
class WltDecoder;

// The preview's columns of the history row with this ID; nullopt when the
// row is gone (deleted or imported over since the page was shown).
std::optional<PreviewRow> readPreviewRow(sql::Database &db, std::int64_t id);

struct HistoryWiring {
    HistoryPageWidget *page;
    QWidget *mainForm;                // owns the dialogs; its caption is MainWnd
    HistoryConnection *connection;    // the main form's (the preview's rows)
    const DatabaseConfig *database;   // the siblings' keys
    WltDecoder *decoder;
    TOutFileFrm *exportForm;
    TShowIDInfoFrm *preview;
};

void wireHistoryPage(const HistoryWiring &w);

} // namespace porvan
