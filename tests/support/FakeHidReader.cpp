/*
 * Implements the fake reader as a HidApi subclass that the constructor installs as the current
 * API, keeping the one it replaced. Written output reports lose their first byte and go to the
 * ReaderModel. The model's timed chunks come back through hid_read_timeout in reports of at most
 * 64 bytes, and any remainder is held for the next read. The device handle is the Api object's own
 * address, so calls with any other device pointer fail. One mutex guards the fake's state, and the
 * FakeHidReader setters and counters take it too. The model is only called while that mutex is
 * released.
 */
#include "FakeHidReader.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>

#include "HidApi.h"

namespace znt::test {

class FakeHidReader::Api final : public HidApi {
public:
    Api(uint16_t vid, uint16_t pid) : vid_(vid), pid_(pid) {}

    // Counts every call, failed ones included. Wrong ids, an absent reader or an unplugged one set
    // ENODEV and return null. Each success adds to openHandles_, which isOpen reads.
    hid_device *hid_open(unsigned short vid, unsigned short pid, const wchar_t *) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++openCalls_;
        if (!present_ || unplugged_ || vid != vid_ || pid != pid_) {
            errno = ENODEV;
            return nullptr;
        }
        ++openHandles_;
        return handle();
    }

    int hid_get_serial_number_string(hid_device *dev, wchar_t *string, std::size_t maxlen) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // A zero-size buffer fails too, since the terminator needs at least one slot.
        if (dev != handle() || !serial_ || maxlen == 0) {
            errno = EIO;
            return -1;
        }
        // Truncates to leave room for the terminator: a 10-unit serial with maxlen 5 copies 4
        // units plus L'\0'.
        std::size_t n = std::min(serial_->size(), maxlen - 1);
        std::wmemcpy(string, serial_->data(), n);
        string[n] = L'\0';
        return 0;
    }

    int hid_read_timeout(hid_device *dev, unsigned char *data, std::size_t length, int ms) override {
        std::unique_lock<std::mutex> lock(mutex_);
        ++readCalls_;
        if (dev != handle() || unplugged_) return -1;
        // A new chunk is only taken once the previous one is used up, so a chunk longer than a
        // report is served over several reads before later output.
        if (pending_.empty()) {
            // Wait outside our lock: the model has its own.
            lock.unlock();
            Bytes chunk;
            // A negative time limit waits zero milliseconds.
            const bool got = model.waitDue(chunk, std::chrono::milliseconds(std::max(ms, 0)));
            lock.lock();
            // The reader may have been unplugged during the wait; a chunk just taken is then
            // dropped and the read fails.
            if (unplugged_) return -1;
            if (!got) return 0;
            pending_ = std::move(chunk);
        }
        // Caps each report at 64 bytes and at the caller's buffer. A 100-byte chunk read into a
        // 65-byte buffer returns 64 bytes now and keeps 36 in pending_.
        const std::size_t n = std::min({pending_.size(), std::size_t{64}, length});
        std::memcpy(data, pending_.data(), n);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(n));
        // Padding only applies when the buffer can hold 64 bytes; the zeros fill the report up to
        // 64 and 64 is returned.
        if (pad_ && length >= 64) {
            std::memset(data + n, 0, 64 - n);
            return 64;
        }
        return static_cast<int>(n);
    }

    int hid_write(hid_device *dev, const unsigned char *data, std::size_t length) override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (dev != handle() || unplugged_) return -1;
        // failAt_ drops by one on each write that goes through. When it is 0, that write returns
        // failResult_, records nothing and sets the counter back to -1. With failWrite(1, -1) the
        // next write succeeds and the one after it fails.
        if (failAt_ == 0) {
            failAt_ = -1;
            return failResult_;
        }
        if (failAt_ > 0) --failAt_;
        reports_.emplace_back(data, data + length);
        // Unlocked before the model is called, since the model takes its own mutex and may wake a
        // reader blocked in hid_read_timeout.
        lock.unlock();
        // Skips the report-id byte. A write of that byte alone is recorded in reports_ but gives
        // the model nothing.
        if (length > 1) model.hostWrote(data + 1, length - 1);
        return static_cast<int>(length);
    }

    void hid_close(hid_device *dev) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++closeCalls_;
        // The count never drops below zero, so a second close or a foreign handle leaves it alone.
        // Leftover input is discarded on every close.
        if (dev == handle() && openHandles_ > 0) --openHandles_;
        pending_.clear();
    }

    // Lists this reader while it is present and plugged; other ids go to
    // the API installed before it, so fakes with different ids can stack.
    hid_device_info *hid_enumerate(unsigned short vid, unsigned short pid) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (vid == vid_ && pid == pid_) {
                if (!present_ || unplugged_) return nullptr;
                // Each listing is a new calloc'd node kept in listed_, so hid_free_enumeration can
                // tell this fake's nodes from those of the API before it.
                auto *info = static_cast<hid_device_info *>(std::calloc(1, sizeof(hid_device_info)));
                info->path = strdup("fake-hid");
                info->vendor_id = vid_;
                info->product_id = pid_;
                if (serial_) info->serial_number = wcsdup(serial_->c_str());
                listed_.push_back(info);
                return info;
            }
        }
        // Called outside the lock, so a stacked fake takes only its own mutex.
        return previous ? previous->hid_enumerate(vid, pid) : nullptr;
    }

    void hid_free_enumeration(hid_device_info *devices) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Frees only nodes this fake handed out; any other list goes to the API installed
            // before.
            auto ours = std::find(listed_.begin(), listed_.end(), devices);
            if (ours != listed_.end()) {
                listed_.erase(ours);
                std::free(devices->path);
                std::free(devices->serial_number);
                std::free(devices);
                return;
            }
        }
        if (previous) previous->hid_free_enumeration(devices);
    }

    // The Api object's address doubles as the one device handle; nothing is allocated for it.
    hid_device *handle() { return reinterpret_cast<hid_device *>(this); }

    std::shared_ptr<HidApi> previous;
    std::vector<hid_device_info *> listed_;

    ReaderModel model;
    mutable std::mutex mutex_;
    const uint16_t vid_, pid_;
    bool present_ = true;
    bool unplugged_ = false;
    bool pad_ = false;
    std::optional<std::wstring> serial_ = L"TXV0000001";
    int failAt_ = -1;
    int failResult_ = -1;
    Bytes pending_; // rest of a chunk longer than one report
    std::vector<Bytes> reports_;
    int readCalls_ = 0, openCalls_ = 0, closeCalls_ = 0, openHandles_ = 0;
};

// Installs at once and keeps the replaced API twice: here, to restore it, and in the Api, to
// forward enumerations.
FakeHidReader::FakeHidReader(uint16_t vendorId, uint16_t productId)
    : api_(std::make_shared<Api>(vendorId, productId)) {
    previous_ = HidApi::setCurrent(api_);
    api_->previous = previous_;
}

// Restores the API first, then marks the fake unplugged. Devices that still hold the shared Api
// fail every later read and write.
FakeHidReader::~FakeHidReader() {
    HidApi::setCurrent(previous_);
    unplug();
}

ReaderModel &FakeHidReader::model() { return api_->model; }

#define LOCKED std::lock_guard<std::mutex> lock(api_->mutex_)

void FakeHidReader::setPresent(bool present) { LOCKED; api_->present_ = present; }
void FakeHidReader::setSerialNumberString(std::optional<std::wstring> serial) { LOCKED; api_->serial_ = std::move(serial); }
void FakeHidReader::setPadReports(bool pad) { LOCKED; api_->pad_ = pad; }
void FakeHidReader::failWrite(int index, int result) {
    LOCKED;
    api_->failAt_ = index;
    api_->failResult_ = result;
}
void FakeHidReader::unplug() {
    LOCKED;
    api_->unplugged_ = true;
    api_->pending_.clear();
}
std::vector<Bytes> FakeHidReader::writtenReports() const { LOCKED; return api_->reports_; }
int FakeHidReader::readCalls() const { LOCKED; return api_->readCalls_; }
int FakeHidReader::openCalls() const { LOCKED; return api_->openCalls_; }
int FakeHidReader::closeCalls() const { LOCKED; return api_->closeCalls_; }
bool FakeHidReader::isOpen() const { LOCKED; return api_->openHandles_ > 0; }
// openHandles_ is kept, so isOpen is unchanged by a clear.
void FakeHidReader::clearRecords() {
    LOCKED;
    api_->reports_.clear();
    api_->readCalls_ = api_->openCalls_ = api_->closeCalls_ = 0;
}

#undef LOCKED

} // namespace znt::test
