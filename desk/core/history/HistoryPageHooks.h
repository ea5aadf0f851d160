// What the main form asks of the history page ("find"), which is a unit of
// its own: the main form owns the page buttons, the page change and the
// window messages, the history page the list, the search and the printing.
#pragma once

#include <string>

#include "CardRecord.h"

namespace porvan {

struct HistoryPageHooks {
    virtual ~HistoryPageHooks() = default;

    // The find-page button, after the main form's guards passed and before
    // the page is made active: size the page (rows per page) and preset the
    // search pickers.
    virtual void prepareOpen() = 0;
    // All records (sb_AllRec): reconnect, reset the query in force to all
    // rows and show page 1. Run when the find page becomes active and on
    // WM_REFRESHHISTORY, whichever page is shown.
    virtual void showAllRecords() = 0;
    // The read page's print button: render and print the card last shown,
    // with the bytes of its photo bitmap.
    virtual void printShownCard(const CardRecord &card, const std::string &photoBmp) = 0;
};

} // namespace porvan
