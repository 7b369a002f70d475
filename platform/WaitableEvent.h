#pragma once
// A Win32-style event that a wait can poll together with a device. Its eventfd is made the first
// time a waiter needs it, and it is kept readable while the event is set only as long as someone
// may be polling it: an event nobody polls (the record of a transfer that completes at once, or
// one completed by the very thread that waits for it) is a flag under a lock and costs no system
// calls.
#include <mutex>

#include "platform/UniqueFd.h"

namespace dkf {

class WaitableEvent {
public:
    WaitableEvent(bool manualReset, bool initialState);

    void Set();
    void Reset();
    bool IsSet();
    // Takes a successful wait: an auto-reset event goes back to unset. Returns whether it was set.
    bool TryTake();
    // A descriptor that is readable exactly while the event is set, from now on; -1 when none
    // could be made.
    int Fd();
    // The same for the length of one poll: BeginPoll returns the descriptor (-1 when none could be
    // made), EndPoll follows the poll.
    int BeginPoll();
    void EndPoll();

private:
    int Descriptor();  // under mutex_: makes the eventfd and brings it up to date
    void Signal();     // under mutex_
    void Drain();      // under mutex_

    std::mutex mutex_;
    UniqueFd fd_;
    bool manualReset_;
    bool set_ = false;
    bool signalled_ = false;  // the eventfd's counter is nonzero (only while set_)
    bool mirrored_ = false;   // Fd() was asked for: the descriptor follows every change
    int pollers_ = 0;
};

}  // namespace dkf
