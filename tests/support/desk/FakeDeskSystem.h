// The main form's process-wide parts without a thread, an SDK or a
// database: a reader holding the card the test puts on it, a history of ID
// numbers, and a log of what the form asked for, in order.
#pragma once

#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "DeskSystem.h"
#include "GbkText.h"
#include "uDatebase.h"

namespace porvan::test {

// A card record with the texts of a test card (UTF-8 in, GBK inside).
inline CardRecord makeCard(const std::string &idNumber, const std::string &name = "张三",
                           const std::string &validTo = "20350714") {
    CardRecord c{};
    setField(c.Name, name);
    setField(c.Sex, "男");
    setField(c.Nation, "汉");
    setField(c.Birth, "19800102");
    setField(c.Address, "北京市东城区景山前街4号");
    setField(c.IdNumber, idNumber);
    setField(c.Authority, "北京市公安局东城分局");
    setField(c.ValidFrom, "20150714");
    setField(c.ValidTo, validTo);
    setField(c.NewAddress, "北京市西城区德胜门外大街1号");
    return c;
}

class FakeReader : public CardReader {
public:
    int portNumber = 1001;
    CardRecord record{};
    // The self test's answers.
    std::string sam = "05.01-20240101-0001234567-1234567890";
    int samStatus = 0x90;
    std::string cardNumber = "20240101000123456789";
    int cardNumberResult = 1;
    int readResult = 1;
    std::vector<std::string> calls;

    int port() const override { return portNumber; }
    const CardRecord &card() const override { return record; }
    int InitComm(int p) override {
        calls.push_back("InitComm(" + std::to_string(p) + ")");
        return 1;
    }
    int CloseComm() override {
        calls.push_back("CloseComm");
        return 1;
    }
    int Read_Content(int kind) override {
        calls.push_back("Read_Content(" + std::to_string(kind) + ")");
        return kind == 5 ? cardNumberResult : readResult;
    }
    std::string GetSAMIDToStr(int p, int &status) override {
        calls.push_back("GetSAMIDToStr(" + std::to_string(p) + ")");
        status = samStatus;
        return sam;
    }
    std::string CardNumberText() override { return cardNumber; }
};

class FakeDeskSystem : public DeskSystem {
public:
    // ---- how start-up goes ----
    bool databaseOk = true;
    std::string databaseError = "历史数据库出错";
    bool sdkOk = true;
    std::string sdkMessage;

    // ---- what the form did ----
    std::vector<std::string> steps; // "database", "loadSdk", "startPolling"
    bool threadRunning = false;
    bool terminateRequested = false;
    std::vector<int> modes;
    bool reading = false;
    FakeReader readerObject;
    bool readerGone = false;
    std::set<std::string> history; // stored ID numbers
    std::vector<std::string> saved; // ID numbers of every store call, in order
    bool historyFails = false;

    // Told to the start-up's notice from inside startDatabase.
    std::vector<std::string> startupNotices;
    std::function<void()> duringNotice;
    std::function<void(const std::string &)> notice;
    void setDatabaseWaitNotice(std::function<void(const std::string &)> n) override { notice = std::move(n); }
    bool startDatabase(std::string &error) override {
        steps.push_back("database");
        for (const std::string &text : startupNotices) {
            if (notice) notice(text);
            if (duringNotice) duringNotice();
        }
        if (!databaseOk) error = databaseError;
        return databaseOk;
    }
    bool loadSdk(std::string &message) override {
        steps.push_back("loadSdk");
        message = sdkOk ? "" : sdkMessage;
        return sdkOk;
    }
    void startPolling(MessageTarget &) override {
        steps.push_back("startPolling");
        threadRunning = true;
    }
    bool polling() const override { return threadRunning; }
    void setPollMode(int mode) override { modes.push_back(mode); }
    void terminatePolling() override { terminateRequested = true; }
    void pollingEnded() override {
        threadRunning = false;
        readerGone = true;
    }
    void setReadingEnabled(bool enabled) override { reading = enabled; }
    CardReader *reader() override { return sdkOk && !readerGone ? &readerObject : nullptr; }
    bool historyHasIdNumber(const std::string &id) override {
        if (historyFails) throw std::runtime_error("the history database is not open");
        return history.count(id) != 0;
    }
    SaveOutcome saveOutcome = SaveOutcome::Appended; // what every store gives
    SaveOutcome saveReadRecord(const CardRecord &card) override {
        std::string id = fieldText(card.IdNumber);
        saved.push_back(id);
        if (saveOutcome == SaveOutcome::Appended || saveOutcome == SaveOutcome::Refreshed) history.insert(id);
        return saveOutcome;
    }
    // What the next retry of the waiting reads hands out.
    Retried retried;
    Retried retryWaitingReads() override { return std::exchange(retried, Retried{}); }
};

} // namespace porvan::test
