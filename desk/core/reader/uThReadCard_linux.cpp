// The polling thread's priority on Linux: nice 19 for this thread alone
// (Linux keeps a nice value per thread, set through its tid). It yields to
// all other work but, unlike SCHED_IDLE, is never starved on a busy machine,
// so a card is still read and a terminate request still answered.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "DeskLog.h"
#include "uThReadCard.h"

namespace porvan {

void ThReadCard::lowerPriority() {
    constexpr int kLowestNormal = 19;
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    if (::setpriority(PRIO_PROCESS, tid, kLowestNormal) != 0)
        deskLog().info("polling thread keeps its priority: {}", std::strerror(errno));
}

} // namespace porvan
