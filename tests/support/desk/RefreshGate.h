// A history page's refresh hold in miniature for the export tests: a
// refresh requested while held runs once when the last hold ends.
#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace porvan::test {

class RefreshGate {
public:
    void request(std::function<void()> refresh) {
        if (holds_ > 0) pending_ = std::move(refresh);
        else if (refresh) refresh();
    }
    // What the export form takes to hold the refresh.
    std::shared_ptr<void> hold() {
        ++holds_;
        return std::shared_ptr<void>(nullptr, [this](void *) {
            if (--holds_ > 0) return;
            if (auto refresh = std::exchange(pending_, nullptr)) refresh();
        });
    }

private:
    int holds_ = 0;
    std::function<void()> pending_;
};

} // namespace porvan::test
