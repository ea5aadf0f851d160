// The program's process-wide parts: the history database over SQLCipher,
// the reader object over the SDK in the program folder, and the polling
// thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "DeskSystem.h"
#include "ReadStore.h"
#include "uDatebase.h"

namespace porvan {

class TPorvan;
class ThReadCard;

class PorvanSystem : public DeskSystem {
public:
    // idlePriority false keeps the polling thread at normal priority (tests
    // on a busy machine).
    explicit PorvanSystem(bool idlePriority = true);
    // The polling thread must have ended (finishPolling) before.
    ~PorvanSystem() override;

    bool startDatabase(std::string &error) override;
    void setDatabaseWaitNotice(std::function<void(const std::string &)> notice) override {
        waitNotice_ = std::move(notice);
    }
    bool loadSdk(std::string &message) override;
    void startPolling(MessageTarget &mainWindow) override;
    bool polling() const override { return thread_ != nullptr; }
    void setPollMode(int mode) override;
    void terminatePolling() override;
    void pollingEnded() override;
    void setReadingEnabled(bool enabled) override;
    CardReader *reader() override;
    bool historyHasIdNumber(const std::string &idNumber) override;
    SaveOutcome saveReadRecord(const CardRecord &card) override;
    Retried retryWaitingReads() override;

    // At program end, once the main window's target no longer runs
    // handlers: asks the thread to end and serves what it still sends until
    // it has. False when it did not end within the limit (it is then left
    // to the process's end).
    bool finishPolling(const std::function<void()> &serve, std::chrono::milliseconds limit);

    HistoryConnection &connection() { return connection_; }
    const DatabaseConfig &databaseConfig() const { return config_; }

private:
    class ReaderAccess;

    bool idlePriority_;
    DatabaseConfig config_;
    HistoryConnection connection_;
    ReadStore store_{connection_};
    // Start-up found the schema change blocked by another program's lock and
    // opened the file as it is: the change is made once the lock is gone.
    bool schemaChangeLeft_ = false;
    std::function<void(const std::string &)> waitNotice_;
    std::unique_ptr<TPorvan> reader_; // until the polling thread takes it
    std::unique_ptr<ThReadCard> thread_;
    std::unique_ptr<ReaderAccess> access_;
};

} // namespace porvan
