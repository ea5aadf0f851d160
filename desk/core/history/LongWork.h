// Long work that the operator sees progress of and can cancel: the print's
// preparation and the delete of a large search call step() as they go; the
// Qt layer shows it as a progress dialog, tests count and cancel.
#pragma once

#include <cstddef>

namespace porvan {

class LongWork {
public:
    virtual ~LongWork() = default;
    // done of total parts are done; false once the operator cancelled.
    virtual bool step(std::size_t done, std::size_t total) = 0;
};

// Progress of one phase of longer work: the phase's parts counted as the
// share [first, first + parts) of all parts.
class WorkPhase : public LongWork {
public:
    WorkPhase(LongWork &whole, std::size_t first, std::size_t parts, std::size_t total)
        : whole_(whole), first_(first), parts_(parts), total_(total) {}
    bool step(std::size_t done, std::size_t total) override {
        const std::size_t scaled = total == 0 ? parts_ : done * parts_ / total;
        return whole_.step(first_ + scaled, total_);
    }

private:
    LongWork &whole_;
    std::size_t first_, parts_, total_;
};

} // namespace porvan
