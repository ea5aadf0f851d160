// Holds the history refresh (WM_USER+505 from the import program) while an
// operation reads from the history, and runs it once when the last hold
// ends; without a hold the refresh runs at once. UI thread only.
//
//   { RefreshHold hold(gate); export... }   // a refresh meanwhile runs here, once
//   gate.request([&] { page.allRecords(); });
#pragma once

#include <functional>
#include <utility>

namespace porvan {

class RefreshGate {
public:
    void request(std::function<void()> refresh) {
        if (holds_ > 0) {
            pending_ = std::move(refresh);
            return;
        }
        if (refresh) refresh();
    }
    bool held() const { return holds_ > 0; }
    bool pending() const { return static_cast<bool>(pending_); }
    void hold() { ++holds_; }
    void release() {
        if (holds_ == 0 || --holds_ > 0) return;
        auto refresh = std::exchange(pending_, nullptr);
        if (refresh) refresh();
    }

private:
    int holds_ = 0;
    std::function<void()> pending_;
};

class RefreshHold {
public:
    explicit RefreshHold(RefreshGate &gate) : gate_(gate) { gate_.hold(); }
    ~RefreshHold() { gate_.release(); }
    RefreshHold(const RefreshHold &) = delete;
    RefreshHold &operator=(const RefreshHold &) = delete;

private:
    RefreshGate &gate_;
};

} // namespace porvan
