#pragma once
// A Win32-style event on an eventfd, so that a wait can poll it together with a device: readable
// exactly while the event is set.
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
    int Fd() const { return fd_.Get(); }
    bool Valid() const { return fd_.Valid(); }

private:
    std::mutex mutex_;
    UniqueFd fd_;
    bool manualReset_;
    bool set_ = false;
};

}  // namespace dkf
