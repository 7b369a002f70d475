/*
 * Looks up a nice value by the enum's position, tpIdle giving 19, and sets it for the calling
 * thread.
 */
#include "platform/ThreadPriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace dkf {

void SetCurrentThreadPriority(TThreadPriority p) {
    static constexpr int kNice[] = {19, 10, 5, 0, -5, -10, -15};
    if (p == tpNormal) return;
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    ::setpriority(PRIO_PROCESS, tid, kNice[p]);
}

}  // namespace dkf
