// The read page's card print: the shown card drawn by the card renderer
// (libDrawCardData.so in the program folder, bound by name) and printed.
#pragma once

#include <string>

#include "CardRecord.h"
#include "CardSdkApi.h"

namespace porvan {

inline constexpr const char *kDrawCardLibrary = DRAWCARDDATA_LIBRARY;

enum class CardPrintOutcome {
    Printed,      // sent to the printer; the work files are gone
    RenderFailed, // SaveCardData2Bmp gave 0 (temp.bmp stays)
    NoPrinter,    // PrintCard gave 0
    NoRenderer,   // the library or one of its entry points is missing
};

struct CardPrintResult {
    CardPrintOutcome outcome = CardPrintOutcome::NoRenderer;
    std::string detail; // what failed to load, for the operator and the log
};

// Writes the photo to temp.bmp in the program folder, has the renderer draw
// the card's 304-byte text record into it and prints it at (50, 50); on a
// sent job temp.bmp and the preview's tt.bmp are removed.
CardPrintResult PrintShownCard(const CardRecord &card, const std::string &photoBmp);

} // namespace porvan
