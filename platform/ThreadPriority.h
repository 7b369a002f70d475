#pragma once
// Thread priorities as the component's settings name them.

namespace dkf {

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// Gives the calling thread the priority (as a nice value); raising it needs the right to do so
// and is silently left undone without it.
void SetCurrentThreadPriority(TThreadPriority p);

}  // namespace dkf
