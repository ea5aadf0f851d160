/*
 * Models the reader protocol. Bytes the host writes collect in rx_, parseLocked cuts them into
 * frames, and handleLocked answers each frame from the stored state. Every answer passes through
 * answerLocked, which applies any reply override, and then enqueueLocked, which turns the frame
 * into timed chunks in output_. A transport pops those chunks with takeDue or waitDue. A scripted
 * card read runs alongside: it starts on its PARA or at once, and each 0x31 frame moves it on. One
 * mutex guards all state, and changedLocked bumps generation_ and wakes waiters after each change,
 * so waits can tell a real change from a spurious wakeup.
 */
#include "ReaderModel.h"

#include <algorithm>
#include <cstring>

namespace znt::test {

namespace {

constexpr uint8_t PREAMBLE[5] = {0xAA, 0xAA, 0xAA, 0x96, 0x69};

// XOR over the half-open range [from, to). Frames check LEN and body, so callers pass 5, the first
// index after the preamble.
uint8_t xorOf(const Bytes &bytes, std::size_t from, std::size_t to) {
    uint8_t x = 0;
    for (std::size_t i = from; i < to; ++i) x ^= bytes[i];
    return x;
}

// Copies at most 16 bytes; shorter text leaves the rest zero, and longer text is cut.
Block16 padded16(const std::string &text) {
    Block16 block{};
    std::memcpy(block.data(), text.data(), std::min<std::size_t>(text.size(), 16));
    return block;
}

std::string untilZero(const uint8_t *bytes, std::size_t count) {
    const uint8_t *end = std::find(bytes, bytes + count, 0);
    return std::string(bytes, end);
}

// Least significant byte first.
void putLE32(uint8_t *at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

ReaderModel::ReaderModel() {
    firmware_ = "TXV-R5 V2.01";
    serial_ = padded16("TXC123ABCDEF");
    // Bytes 0 and 2 are set directly; three 32-bit little-endian values follow at offsets 4, 8 and
    // 12.
    samInfo_[0] = 5;
    samInfo_[2] = 1;
    putLE32(&samInfo_[4], 20150101);
    putLE32(&samInfo_[8], 1234567890);
    putLE32(&samInfo_[12], 987654321);
    keyBlock1_.fill(0x11);
    keyBlock2_.fill(0x22);
    account_ = padded16("acct0001");
}

namespace {

// Preamble, LEN of head and data, head, data, check byte.
Bytes frameOf(std::initializer_list<uint8_t> head, const Bytes &data) {
    // A reply with no data has the head {0, 0, sw3}. LEN is then 3, and the frame is 5 + 2 + 3 + 1
    // = 11 bytes, with a check byte that is the XOR of LEN and head.
    Bytes f(PREAMBLE, PREAMBLE + 5);
    const std::size_t len = head.size() + data.size();
    f.push_back(static_cast<uint8_t>(len >> 8));
    f.push_back(static_cast<uint8_t>(len));
    f.insert(f.end(), head);
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(xorOf(f, 5, f.size()));
    return f;
}

} // namespace

Bytes ReaderModel::replyFrame(uint8_t sw3, const Bytes &data, uint8_t sw1, uint8_t sw2) {
    return frameOf({sw1, sw2, sw3}, data);
}

Bytes ReaderModel::commandFrame(uint8_t cmd, uint8_t para, const Bytes &data) { return frameOf({cmd, para}, data); }

// Bumping generation_ lets waiters see that something changed even if the notify came before they
// slept.
void ReaderModel::changedLocked() {
    ++generation_;
    changed_.notify_all();
}

#define LOCKED std::lock_guard<std::mutex> lock(mutex_)

void ReaderModel::setFirmware(const std::string &text) { LOCKED; firmware_ = text; }
std::string ReaderModel::firmware() const { LOCKED; return firmware_; }
void ReaderModel::setSerialBytes(const Block16 &bytes) { LOCKED; serial_ = bytes; }
void ReaderModel::setSerialNumber(const std::string &text) { LOCKED; serial_ = padded16(text); }
Block16 ReaderModel::serialBytes() const { LOCKED; return serial_; }
std::string ReaderModel::serialNumber() const { LOCKED; return untilZero(serial_.data(), 16); }
void ReaderModel::setSamInfo(const Block16 &info) { LOCKED; samInfo_ = info; }
Block16 ReaderModel::samInfo() const { LOCKED; return samInfo_; }
void ReaderModel::setClientKeyBlocks(const Block16 &block1, const Block16 &block2) {
    LOCKED;
    keyBlock1_ = block1;
    keyBlock2_ = block2;
}
std::optional<std::array<uint8_t, 32>> ReaderModel::clientKeyWritten() const { LOCKED; return keyWritten_; }
void ReaderModel::setAccount(const std::string &text) { LOCKED; account_ = padded16(text); }
std::vector<std::pair<uint8_t, uint8_t>> ReaderModel::ledHistory() const { LOCKED; return leds_; }
int ReaderModel::ledState(uint8_t led) const {
    LOCKED;
    // Scans from the newest entry, so the latest state set for that LED wins.
    for (auto it = leds_.rbegin(); it != leds_.rend(); ++it)
        if (it->second == led) return it->first;
    return -1;
}
std::vector<uint8_t> ReaderModel::transferModes() const { LOCKED; return modes_; }

void ReaderModel::overrideReply(uint8_t para, ReplyOverride change, int times) {
    LOCKED;
    overrides_[para] = Override{std::move(change), times};
}
void ReaderModel::clearOverrides() { LOCKED; overrides_.clear(); }
void ReaderModel::setSilent(bool silent) { LOCKED; silent_ = silent; }
void ReaderModel::setDelivery(const Delivery &delivery) { LOCKED; delivery_ = delivery; }

void ReaderModel::send(const Bytes &bytes, const Delivery &delivery) {
    LOCKED;
    enqueueLocked(bytes, delivery);
}

void ReaderModel::playCardRead(const CardRead &read) {
    LOCKED;
    // Replaces any read in progress. Its remaining frames are never queued, but chunks already in
    // output_ stay.
    cardRead_ = read;
    cardReadStarted_ = false;
    cardReadNext_ = 0;
    cardReadDone_ = false;
    // With afterPara -1 the first frame is queued now; otherwise handleLocked starts the read
    // after answering that PARA.
    if (read.afterPara < 0) cardReadStepLocked();
    changedLocked();
}

bool ReaderModel::cardReadActive() const { LOCKED; return cardRead_.has_value() && !cardReadDone_; }
bool ReaderModel::cardReadDone() const { LOCKED; return cardReadDone_; }
std::vector<Bytes> ReaderModel::cloudAnswers() const { LOCKED; return cloudAnswers_; }

std::vector<ReaderCommand> ReaderModel::commands() const { LOCKED; return commands_; }
std::size_t ReaderModel::commandCount(uint8_t cmd, uint8_t para) const {
    LOCKED;
    return static_cast<std::size_t>(std::count_if(commands_.begin(), commands_.end(), [&](const ReaderCommand &c) {
        return c.cmd == cmd && c.para == para;
    }));
}
Bytes ReaderModel::hostBytes() const { LOCKED; return hostBytes_; }
int ReaderModel::badFrames() const { LOCKED; return badFrames_; }
void ReaderModel::clearRecords() {
    LOCKED;
    commands_.clear();
    hostBytes_.clear();
    cloudAnswers_.clear();
    leds_.clear();
    modes_.clear();
    badFrames_ = 0;
    rx_.clear();
}

bool ReaderModel::waitUntil(const std::function<bool()> &pred, std::chrono::milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    // pred runs without the lock because it may call locked getters of this model. The lock is
    // held only for the deadline check and the wait.
    while (!pred()) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (Clock::now() >= deadline) return false;
        const unsigned long seen = generation_;
        // Short waits: pred may depend on things outside the model too.
        changed_.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(5)),
                            [&] { return generation_ != seen; });
    }
    return true;
}

void ReaderModel::hostWrote(const uint8_t *bytes, std::size_t count) {
    LOCKED;
    hostBytes_.insert(hostBytes_.end(), bytes, bytes + count);
    rx_.insert(rx_.end(), bytes, bytes + count);
    parseLocked();
    changedLocked();
}

void ReaderModel::parseLocked() {
    for (;;) {
        auto at = std::search(rx_.begin(), rx_.end(), PREAMBLE, PREAMBLE + 5);
        // Keep a possible preamble start at the end.
        if (at == rx_.end()) {
            // A preamble is 5 bytes, so the last 4 bytes might be the start of one split across
            // writes.
            std::size_t keep = std::min<std::size_t>(rx_.size(), 4);
            rx_.erase(rx_.begin(), rx_.end() - static_cast<long>(keep));
            return;
        }
        rx_.erase(rx_.begin(), at);
        // Seven bytes cover the preamble and the two LEN bytes.
        if (rx_.size() < 7) return;
        const std::size_t len = (static_cast<std::size_t>(rx_[5]) << 8) | rx_[6];
        // Preamble 5, LEN 2, body len, check 1: a LEN of 4 needs 12 bytes.
        const std::size_t total = len + 8;
        if (rx_.size() < total) return;
        // A LEN below 2 cannot hold CMD and PARA. On a bad frame only one byte is dropped, so a
        // real preamble inside the bad bytes is still found on the next pass.
        if (len < 2 || xorOf(rx_, 5, 7 + len) != rx_[7 + len]) {
            ++badFrames_;
            rx_.erase(rx_.begin());
            continue;
        }
        // Data is everything after CMD and PARA, up to the check byte.
        ReaderCommand command{rx_[7], rx_[8], Bytes(rx_.begin() + 9, rx_.begin() + static_cast<long>(7 + len))};
        rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(total));
        commands_.push_back(command);
        // Silent mode records the command but changes no state and sends no answer.
        if (!silent_) handleLocked(command);
    }
}

void ReaderModel::handleLocked(const ReaderCommand &c) {
    // 0x31 frames are the host's answers during a card read. Each one releases the next payload or
    // the closing frame, but only after the read has started.
    if (c.cmd == 0x31) {
        cloudAnswers_.push_back(c.data);
        if (cardRead_ && cardReadStarted_ && !cardReadDone_) cardReadStepLocked();
        return;
    }
    // Any command byte other than 0x31 and 0x10 is only recorded.
    if (c.cmd != 0x10) return;
    const uint8_t ok = 0x00, refused = 0x01;
    switch (c.para) {
    case 0x01:
        answerLocked(c.para, ok, Bytes(firmware_.begin(), firmware_.end()));
        break;
    case 0x02:
        answerLocked(c.para, ok, Bytes(serial_.begin(), serial_.end()));
        break;
    case 0x08:
        answerLocked(c.para, ok, Bytes(samInfo_.begin(), samInfo_.end()));
        break;
    case 0x12:
        // Zero-filled first, so shorter data leaves trailing zeros; data past 16 bytes is cut.
        serial_.fill(0);
        std::copy_n(c.data.begin(), std::min<std::size_t>(c.data.size(), 16), serial_.begin());
        answerLocked(c.para, ok, {});
        break;
    case 0x14:
        // The mode is recorded even when the length is wrong and the answer is refused.
        if (!c.data.empty()) modes_.push_back(c.data[0]);
        answerLocked(c.para, c.data.size() == 1 ? ok : refused, {});
        break;
    case 0x17:
        if (c.data.size() == 2) leds_.emplace_back(c.data[0], c.data[1]);
        answerLocked(c.para, c.data.size() == 2 ? ok : refused, {});
        break;
    case 0x18:
        if (c.data.size() == 16) std::copy(c.data.begin(), c.data.end(), samInfo_.begin());
        answerLocked(c.para, c.data.size() == 16 ? ok : refused, {});
        break;
    case 0x20:
        if (c.data.size() == 32) {
            std::array<uint8_t, 32> key{};
            std::copy(c.data.begin(), c.data.end(), key.begin());
            keyWritten_ = key;
        }
        answerLocked(c.para, c.data.size() == 32 ? ok : refused, {});
        break;
    case 0x21: {
        Bytes blocks(keyBlock1_.begin(), keyBlock1_.end());
        blocks.insert(blocks.end(), keyBlock2_.begin(), keyBlock2_.end());
        answerLocked(c.para, ok, blocks);
        break;
    }
    case 0x22:
        answerLocked(c.para, ok, Bytes(account_.begin(), account_.end()));
        break;
    // An unknown PARA is refused with no data.
    default:
        answerLocked(c.para, refused, {});
        break;
    }
    // Runs after the answer is queued, so the first card-read frame follows it. Only the first
    // matching PARA starts the read, because cardReadStarted_ is then set.
    if (cardRead_ && !cardReadStarted_ && cardRead_->afterPara == c.para) cardReadStepLocked();
}

void ReaderModel::answerLocked(uint8_t para, uint8_t sw3, const Bytes &data) {
    auto found = overrides_.find(para);
    if (found == overrides_.end()) {
        enqueueLocked(replyFrame(sw3, data), delivery_);
        return;
    }
    const ReplyOverride change = found->second.change;
    // The change is copied before erase destroys it. A positive count goes down and the override
    // is removed at zero; a negative count never runs out.
    if (found->second.times > 0 && --found->second.times == 0) overrides_.erase(found);
    if (change.silent) return;
    const Delivery &delivery = change.delivery ? *change.delivery : delivery_;
    if (change.raw) {
        enqueueLocked(*change.raw, delivery);
        return;
    }
    Bytes frame = replyFrame(change.sw3.value_or(sw3), change.data.value_or(data));
    // LEN is overwritten after the check byte was built, so the check byte still matches the true
    // LEN and data.
    if (change.len) {
        frame[5] = static_cast<uint8_t>(*change.len >> 8);
        frame[6] = static_cast<uint8_t>(*change.len);
    }
    if (change.badCheck) frame.back() ^= 0xFF;
    enqueueLocked(frame, delivery);
}

void ReaderModel::cardReadStepLocked() {
    const CardRead &read = *cardRead_;
    Delivery delivery = read.delivery;
    // The start delay only applies to the first frame of the read.
    if (!cardReadStarted_) {
        cardReadStarted_ = true;
        delivery.delayMs += read.startDelayMs;
    }
    // Once every payload is out, the next step queues the closing frame and marks the read done. A
    // read with no payloads therefore closes on its first step.
    if (cardReadNext_ < read.payloads.size()) {
        enqueueLocked(replyFrame(0x60, read.payloads[cardReadNext_]), delivery);
        ++cardReadNext_;
    } else {
        enqueueLocked(replyFrame(read.finalSw3, read.finalData), delivery);
        cardReadDone_ = true;
    }
}

void ReaderModel::enqueueLocked(const Bytes &frame, const Delivery &delivery) {
    using std::chrono::milliseconds;
    // Due times never go back: a frame queued behind one still pending starts after it. If
    // lastDue_ is 50 ms ahead and delayMs is 10, the frame is due 60 ms from now.
    auto due = std::max(Clock::now(), lastDue_) + milliseconds(std::max(delivery.delayMs, 0));
    // Stray bytes share the due time of the frame's first piece.
    if (!delivery.strayBefore.empty()) output_.push_back({delivery.strayBefore, due});
    if (delivery.pieceSize == 0 || delivery.pieceSize >= frame.size()) {
        if (!frame.empty()) output_.push_back({frame, due});
    } else {
        // Each piece after the first adds pieceGapMs. An 11-byte frame with pieceSize 4 and a gap
        // of 2 goes out as 4, 4 and 3 bytes, due at due, due+2 and due+4.
        for (std::size_t pos = 0; pos < frame.size(); pos += delivery.pieceSize) {
            if (pos > 0) due += milliseconds(std::max(delivery.pieceGapMs, 0));
            const std::size_t end = std::min(frame.size(), pos + delivery.pieceSize);
            output_.push_back({Bytes(frame.begin() + static_cast<long>(pos), frame.begin() + static_cast<long>(end)), due});
        }
    }
    // Holds the last piece's due time, so the next frame queues behind it.
    lastDue_ = due;
    changedLocked();
}

bool ReaderModel::takeDue(Bytes &chunk, Clock::time_point &nextDue) {
    LOCKED;
    if (output_.empty()) {
        nextDue = Clock::time_point::max();
        return false;
    }
    if (output_.front().due > Clock::now()) {
        nextDue = output_.front().due;
        return false;
    }
    // Keeps the largest delay between a chunk's due time and the moment it was taken.
    lateness_ = std::max(lateness_, Clock::now() - output_.front().due);
    chunk = std::move(output_.front().bytes);
    output_.pop_front();
    changedLocked();
    return true;
}

// Sleeps until the front chunk is due or the deadline passes. Any change wakes it early to look
// again, such as a chunk queued into an empty queue or dropOutput.
bool ReaderModel::waitDue(Bytes &chunk, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        const auto now = Clock::now();
        if (!output_.empty() && output_.front().due <= now) {
            lateness_ = std::max(lateness_, now - output_.front().due);
            chunk = std::move(output_.front().bytes);
            output_.pop_front();
            changedLocked();
            return true;
        }
        if (now >= deadline) return false;
        auto until = deadline;
        if (!output_.empty()) until = std::min(until, output_.front().due);
        const unsigned long seen = generation_;
        changed_.wait_until(lock, until, [&] { return generation_ != seen; });
    }
}

void ReaderModel::dropOutput() {
    LOCKED;
    output_.clear();
    changedLocked();
}

bool ReaderModel::outputPending() const { LOCKED; return !output_.empty(); }

ReaderModel::Clock::duration ReaderModel::takeLateness() {
    LOCKED;
    // A chunk that is due and still waits is late too.
    if (!output_.empty()) lateness_ = std::max(lateness_, Clock::now() - output_.front().due);
    return std::exchange(lateness_, Clock::duration::zero());
}

#undef LOCKED

} // namespace znt::test
