// A card reader of the TXV line as a plain model, independent of the wire:
// it takes the bytes the host writes, answers the reader commands (0x10 with
// their PARA) from its state, and queues its output as timed chunks that a
// transport delivers (ReaderSimulator over a pseudo-terminal, FakeHidReader
// through the HID seam). Thread-safe; every call may come from any thread.
//
// Typical use:
//   model.setFirmware("TXV-R5 V2.01");
//   model.overrideReply(0x08, {.sw3 = 0x01});          // getSamInfo refused
//   model.playCardRead({.payloads = {{1, 2, 3}}, .afterPara = 0x22});
//   model.waitUntil([&] { return model.cardReadDone(); }, 2s);
//   model.cloudAnswers();                              // data of each 0x31 frame
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace znt::test {

using Bytes = std::vector<uint8_t>;
using Block16 = std::array<uint8_t, 16>;

// One host frame as the reader took it in.
struct ReaderCommand {
    uint8_t cmd = 0;
    uint8_t para = 0;
    Bytes data;
};

// How one frame goes out.
struct Delivery {
    Bytes strayBefore{};       // bytes sent just ahead of the frame
    int delayMs = 0;           // pause before the first byte
    std::size_t pieceSize = 0; // above 0: the frame goes out in pieces of this size
    int pieceGapMs = 0;        // pause between two pieces
};

// Changes to the answer to one 0x10 command. The command itself still takes
// effect on the model's state (a set command keeps its value).
struct ReplyOverride {
    bool silent = false;           // no answer at all
    std::optional<uint8_t> sw3{};  // status byte instead of 0x00
    std::optional<Bytes> data{};   // data bytes instead of the model's (LEN follows)
    std::optional<uint16_t> len{}; // LEN field as sent; the rest of the frame and
                                   // its check byte stay as built for the true LEN
    bool badCheck = false;         // check byte inverted
    std::optional<Bytes> raw{};    // exactly these bytes instead of a frame
    std::optional<Delivery> delivery{}; // instead of the default delivery
};

// A scripted card read: each payload goes out as a reply-form frame with SW3
// 0x60; after each one the reader waits for the host's 0x31 frame (recorded in
// cloudAnswers). After the last answer, a frame with finalSw3 closes the read.
struct CardRead {
    std::vector<Bytes> payloads{};
    Bytes finalData{};
    uint8_t finalSw3 = 0x90;
    int afterPara = -1;    // start once the 0x10 command with this PARA was answered; -1: at once
    int startDelayMs = 0;  // pause before the first frame
    Delivery delivery{};   // for every frame of the read
};

class ReaderModel {
public:
    using Clock = std::chrono::steady_clock;

    // Defaults: firmware "TXV-R5 V2.01", serial "TXC123ABCDEF", a valid SAM
    // info block (05.01-20150101-1234567890-0987654321), account "acct0001",
    // client-key blocks of 0x11 and 0x22 bytes.
    ReaderModel();

    // --- reader state
    void setFirmware(const std::string &text);      // any length (LEN follows)
    std::string firmware() const;
    void setSerialBytes(const Block16 &bytes);      // the 16 bytes getZNTSerialNum returns
    void setSerialNumber(const std::string &text);  // up to 16 characters, zero padded
    Block16 serialBytes() const;
    std::string serialNumber() const;               // up to the first zero byte
    void setSamInfo(const Block16 &info);
    Block16 samInfo() const;
    void setClientKeyBlocks(const Block16 &block1, const Block16 &block2); // what 0x21 returns
    std::optional<std::array<uint8_t, 32>> clientKeyWritten() const;       // what 0x20 stored
    void setAccount(const std::string &text);       // up to 16 characters, zero padded
    std::vector<std::pair<uint8_t, uint8_t>> ledHistory() const; // (state, led) of each 0x17
    int ledState(uint8_t led) const;                // last state set, -1 when never set
    std::vector<uint8_t> transferModes() const;     // mode of each 0x14

    // --- answers
    // Applies to the 0x10 command with this PARA: every later one (times < 0)
    // or the next `times` ones. A newer override for the PARA replaces it.
    void overrideReply(uint8_t para, ReplyOverride change, int times = -1);
    void clearOverrides();
    // Silent: the reader records what comes but neither acts nor answers.
    void setSilent(bool silent);
    // How every answer goes out unless its override says otherwise.
    void setDelivery(const Delivery &delivery);

    // --- output of its own
    void send(const Bytes &bytes, const Delivery &delivery = {});
    void playCardRead(const CardRead &read);
    bool cardReadActive() const; // begun or waiting to begin, not done
    bool cardReadDone() const;   // the closing frame was queued
    std::vector<Bytes> cloudAnswers() const;

    // Frames as the reader builds them.
    static Bytes replyFrame(uint8_t sw3, const Bytes &data, uint8_t sw1 = 0, uint8_t sw2 = 0);
    static Bytes commandFrame(uint8_t cmd, uint8_t para, const Bytes &data);

    // --- records
    std::vector<ReaderCommand> commands() const;   // every valid host frame, in order
    std::size_t commandCount(uint8_t cmd, uint8_t para) const;
    Bytes hostBytes() const;                       // every byte the host wrote
    int badFrames() const;                         // host frames with a wrong check byte
    void clearRecords();                           // commands, host bytes, answers, LED and mode history

    // Checks pred (which may call this model) until it holds or limit passes.
    bool waitUntil(const std::function<bool()> &pred, std::chrono::milliseconds limit) const;

    // --- transport side
    void hostWrote(const uint8_t *bytes, std::size_t count);
    // Pops the next chunk if it is due; else sets nextDue (Clock::time_point::max() when none).
    bool takeDue(Bytes &chunk, Clock::time_point &nextDue);
    // Waits up to limit for a due chunk.
    bool waitDue(Bytes &chunk, std::chrono::milliseconds limit);
    void dropOutput();
    bool outputPending() const;
    // The longest a chunk waited past its due time before the transport took
    // it (or has waited so far), since the last call: a busy machine runs the
    // transport late, and the pauses it then leaves are longer than the
    // delivery asked for.
    Clock::duration takeLateness();

private:
    struct Chunk {
        Bytes bytes;
        Clock::time_point due;
    };
    struct Override {
        ReplyOverride change;
        int times;
    };

    void parseLocked();
    void handleLocked(const ReaderCommand &command);
    void answerLocked(uint8_t para, uint8_t sw3, const Bytes &data);
    void enqueueLocked(const Bytes &frame, const Delivery &delivery);
    void cardReadStepLocked();
    void changedLocked();

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    unsigned long generation_ = 0;

    std::string firmware_;
    Block16 serial_{};
    Block16 samInfo_{};
    Block16 keyBlock1_{};
    Block16 keyBlock2_{};
    std::optional<std::array<uint8_t, 32>> keyWritten_;
    Block16 account_{};
    std::vector<std::pair<uint8_t, uint8_t>> leds_;
    std::vector<uint8_t> modes_;

    std::map<uint8_t, Override> overrides_;
    bool silent_ = false;
    Delivery delivery_;

    std::optional<CardRead> cardRead_;
    bool cardReadStarted_ = false;
    std::size_t cardReadNext_ = 0; // payload index of the next 0x60 frame
    bool cardReadDone_ = false;
    std::vector<Bytes> cloudAnswers_;

    Bytes rx_;
    Bytes hostBytes_;
    std::vector<ReaderCommand> commands_;
    int badFrames_ = 0;

    std::deque<Chunk> output_;
    Clock::time_point lastDue_{};
    Clock::duration lateness_{};
};

} // namespace znt::test
