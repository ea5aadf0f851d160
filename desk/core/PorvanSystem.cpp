/*
 * Brings up the history database, the reader object over the SDK and the polling thread, and ends
 * them again. The expected order is startDatabase, then loadSdk, which puts a TPorvan into
 * reader_, then startPolling, which moves that object into a ThReadCard. After that, reader()
 * finds the object through the thread. A single ReaderAccess is handed out as the CardReader and
 * is pointed at whichever TPorvan exists at each reader() call. Saves go through store_, and
 * retryWaitingReads later finishes reads that had to wait and a schema change that start-up left
 * undone.
 */
#include "PorvanSystem.h"

#include <stdexcept>
#include <thread>

#include "DeskLog.h"
#include "GbkText.h"
#include "uPorvan.h"
#include "uThReadCard.h"

namespace porvan {

// Forwards each CardReader call to the TPorvan in object. get() throws when object is null, so a
// call made without a reader fails at once instead of going through a null pointer. CardNumberText
// is static, so it needs no object.
class PorvanSystem::ReaderAccess : public CardReader {
public:
    TPorvan *object = nullptr;

    int port() const override { return get().port; }
    const CardRecord &card() const override { return get().card; }
    int InitComm(int port) override { return get().InitComm(port); }
    int CloseComm() override { return get().CloseComm(); }
    int Read_Content(int kind) override { return get().Read_Content(kind); }
    std::string GetSAMIDToStr(int port, int &status) override { return get().GetSAMIDToStr(port, status); }
    std::string CardNumberText() override { return TPorvan::CardNumberText(); }

private:
    TPorvan &get() const {
        if (!object) throw std::logic_error("no reader object");
        return *object;
    }
};

namespace {

// The start-up box: what failed, the file, and what the operator can do.
std::string startupError(const DbStatus &status, const DatabaseConfig &config) {
    const std::filesystem::path folder = config.file.parent_path();
    // Example: WrongPassword gives the status text, the database file, the password-file advice,
    // and then the closing line saying that reading and history are off.
    std::string text(DbStatusText(status.error));
    switch (status.error) {
    case DbError::PasswordSetting:
        text += "\n文件：" + (folder / kDatabasePasswordFileName).string() +
                "\n请让该文件属于当前用户且只有本用户可读写（chmod 600），然后重新启动程序。";
        break;
    case DbError::WrongPassword:
        text += "\n文件：" + config.file.string() + "\n请在 " + std::string(kDatabasePasswordFileName) +
                " 中写入该数据库的密码，然后重新启动程序；若密码无误，该文件可能已损坏，"
                "请把它移出程序目录（程序将新建一个空的历史数据库）。";
        break;
    case DbError::Busy:
        text += "\n文件：" + config.file.string() + "\n请关闭正在使用它的程序（如 XML 导入或备份程序），然后重新启动程序。";
        break;
    case DbError::Failed:
        text += "\n文件：" + config.file.string() + "\n原因见 " + (folder / kDeskLogName).string() +
                "；请检查该文件和程序目录可否读写，然后重新启动程序。";
        break;
    // A refusal's notice already names the folder or file and what to do.
    case DbError::Refused: text += "\n" + status.notice; break;
    case DbError::None: break;
    }
    return text + "\n程序本次不读卡，历史记录也不可用。";
}

constexpr const char *kSchemaChangeLeftText = "历史数据库正被其他程序使用，暂不升级；读卡照常存储，待其空闲时再升级";
constexpr const char *kSchemaChangeMadeText = "历史数据库已升级";
constexpr const char *kWaitingStoredText = "历史数据库已空闲，暂存的读卡信息已存储";

} // namespace

PorvanSystem::PorvanSystem(bool idlePriority)
    : idlePriority_(idlePriority), access_(std::make_unique<ReaderAccess>()) {}

PorvanSystem::~PorvanSystem() {
    // A thread still running here could be waiting in a send that no one
    // serves any more; finishPolling ends it first.
    if (thread_ && !thread_->Finished()) (void)thread_.release();
}

bool PorvanSystem::startDatabase(std::string &error) {
    DbStatus status = loadDatabaseConfig(config_);
    if (!status.ok()) {
        deskLog().error("history database: {}", status.detail);
        error = startupError(status, config_);
        return false;
    }
    StartupWait wait;
    wait.notice = waitNotice_;
    HistoryStartup startup = StartHistoryDatabase(connection_, config_, wait);
    // This path returns true without looking at startup.schema, so start-up goes on with the file
    // unchanged.
    if (startup.changeLeft) {
        // Reads are stored in the file as it is; the change waits for the lock.
        schemaChangeLeft_ = true;
        if (waitNotice_) waitNotice_(std::string(kSchemaChangeLeftText));
        return true;
    }
    if (!startup.schema.ok()) {
        error = startupError(startup.schema, config_);
        return false;
    }
    return true;
}

bool PorvanSystem::loadSdk(std::string &message) {
    // A new object replaces reader_ on each call and stays there even when LoadSdk fails; the
    // caller decides from the result and message.
    reader_ = std::make_unique<TPorvan>(1, 0);
    return reader_->LoadSdk(message);
}

void PorvanSystem::startPolling(MessageTarget &mainWindow) {
    // Ownership moves to the thread, leaving reader_ null.
    thread_ = std::make_unique<ThReadCard>(mainWindow, std::move(reader_), idlePriority_);
}

void PorvanSystem::setPollMode(int mode) {
    if (thread_) thread_->SetMode(mode);
}

void PorvanSystem::terminatePolling() {
    if (thread_) thread_->Terminate();
}

void PorvanSystem::pollingEnded() {
    // WM_THREADENDED is the thread's last message: it no longer sends, so
    // the join is short.
    thread_.reset();
}

void PorvanSystem::setReadingEnabled(bool enabled) { SetReadingEnabled(enabled); }

CardReader *PorvanSystem::reader() {
    // Repointed on every call. While the thread exists its reader is used, otherwise reader_.
    // After pollingEnded both are gone, so this returns nullptr.
    access_->object = thread_ ? thread_->Reader() : reader_.get();
    return access_->object ? access_.get() : nullptr;
}

bool PorvanSystem::historyHasIdNumber(const std::string &idNumber) {
    // Throwing keeps a closed database from reading as "never read before".
    if (!connection_.isOpen()) throw std::runtime_error("the history database is not open");
    // Without the case of ASCII letters, as Access compares (an imported
    // ...001x is the card ...001X); the ID number's index has that collation.
    return connection_.db().queryInt64("SELECT EXISTS(SELECT 1 FROM ReadHistoryRows WHERE 身份证号码 = ? COLLATE NOCASE)",
                                       idNumber) != 0;
}

SaveOutcome PorvanSystem::saveReadRecord(const CardRecord &card) { return store_.save(card).outcome; }

DeskSystem::Retried PorvanSystem::retryWaitingReads() {
    Retried r;
    // On failure schemaChangeLeft_ stays set, and the next call tries again once the write lock is
    // free.
    if (schemaChangeLeft_ && store_.writeLockFree()) {
        // Tried without waiting: the window goes on meanwhile.
        DbStatus s = WidenEndDateColumn(config_, 0);
        if (s.ok()) {
            schemaChangeLeft_ = false;
            deskLog().info("history database: the schema change left at start-up is made");
            r.notice = kSchemaChangeMadeText;
        }
    }
    // Outcomes come back in the order store_ returns them. r.notice is overwritten, so when both
    // events happen in one call, the stored-reads text wins over the schema text.
    for (const SaveResult &ended : store_.retry()) {
        r.reads.push_back(ended.outcome);
        // Told once it waited; told again once it is in.
        if (ended.waited && ended.stored()) r.notice = kWaitingStoredText;
    }
    return r;
}

bool PorvanSystem::finishPolling(const std::function<void()> &serve, std::chrono::milliseconds limit) {
    if (!thread_) return true;
    thread_->Terminate();
    const auto until = std::chrono::steady_clock::now() + limit;
    // Served and polled every 2 ms. With a 500 ms limit, that is roughly 250 rounds before giving
    // up.
    while (!thread_->Finished()) {
        if (serve) serve();
        if (std::chrono::steady_clock::now() > until) {
            deskLog().error("the polling thread did not end in time; it is left to the process's end");
            (void)thread_.release();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Destroyed only once Finished() holds.
    thread_.reset();
    return true;
}

} // namespace porvan
