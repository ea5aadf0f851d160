// The process-wide parts the main form drives: the history database, the
// reader object with its SDK, and the polling thread. The program uses
// PorvanSystem (the real ones); the form's tests put doubles in their place.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "CardRecord.h"
#include "uPublic.h"

namespace porvan {

enum class SaveOutcome; // uDatebase.h

// The reader object as the main form uses it: the last card read and the
// SDK calls of the self test. Only used on the user-interface thread while
// the polling thread waits in a send (or when there is no polling thread).
class CardReader {
public:
    virtual ~CardReader() = default;
    virtual int port() const = 0;
    virtual const CardRecord &card() const = 0;
    virtual int InitComm(int port) = 0;
    virtual int CloseComm() = 0;
    virtual int Read_Content(int kind) = 0;
    // GetSAMIDToStr into its 31-byte buffer: the text, and the status code.
    virtual std::string GetSAMIDToStr(int port, int &status) = 0;
    // What Read_Content(5) left in IINSNDN.bin (at most 29 bytes).
    virtual std::string CardNumberText() = 0;
};

class DeskSystem {
public:
    virtual ~DeskSystem() = default;

    // ---- start-up, in this order ----
    // Creates the database file with its table, or brings an existing file
    // up to date, then opens the main connection. False with a text for the
    // operator when the file or its table could not be made or changed; a
    // connection that does not open is only logged (stores then fail).
    virtual bool startDatabase(std::string &error) = 0;
    // Whom startDatabase tells when it begins to wait for a history that
    // another program keeps locked (a text for the status strip).
    virtual void setDatabaseWaitNotice(std::function<void(const std::string &)> notice) { (void)notice; }
    // Creates the reader object (port 1, mode 0) and loads the SDK; message
    // is empty on success, else says why it failed.
    virtual bool loadSdk(std::string &message) = 0;
    // Hands the reader object to a new polling thread that reports to
    // mainWindow.
    virtual void startPolling(MessageTarget &mainWindow) = 0;

    // ---- the polling thread ----
    // A polling thread was started and has not been let go yet.
    virtual bool polling() const = 0;
    virtual void setPollMode(int mode) = 0;
    // Asks the thread to end after its current cycle; it then posts
    // WM_THREADENDED. Never waits.
    virtual void terminatePolling() = 0;
    // On WM_THREADENDED: the thread has freed the reader object; let it go.
    virtual void pollingEnded() = 0;
    // readingEnabled, waking the thread when it waits for it.
    virtual void setReadingEnabled(bool enabled) = 0;
    // The reader object, or null when there is none (no SDK, or the polling
    // thread has freed it).
    virtual CardReader *reader() = 0;

    // ---- history ----
    // Whether a stored row has this ID number. Throws on a database error.
    virtual bool historyHasIdNumber(const std::string &idNumber) = 0;
    // Stores one read (a repeat of the newest row refreshes its read time);
    // never throws, a failure stores nothing. Returns what happened: a read
    // the history cannot take now waits (Waiting) and ends in a later
    // retryWaitingReads().
    virtual SaveOutcome saveReadRecord(const CardRecord &card) = 0;
    // On the clock's tick: tries the waiting reads, and a schema change that
    // start-up had to leave, again.
    struct Retried {
        std::vector<SaveOutcome> reads; // how the reads that ended ended
        std::string notice;             // for the status strip, when there is news
    };
    virtual Retried retryWaitingReads() { return {}; }
};

} // namespace porvan
