#include "platform/WaitableEvent.h"

#include <sys/eventfd.h>

#include <cstdint>

namespace dkf {

WaitableEvent::WaitableEvent(bool manualReset, bool initialState)
    : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), manualReset_(manualReset) {
    if (initialState) Set();
}

void WaitableEvent::Set() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (set_) return;
    set_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd_.Get(), &one, sizeof one);
}

void WaitableEvent::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!set_) return;
    set_ = false;
    std::uint64_t value;
    [[maybe_unused]] auto n = ::read(fd_.Get(), &value, sizeof value);
}

bool WaitableEvent::IsSet() {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_;
}

bool WaitableEvent::TryTake() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!set_) return false;
    if (!manualReset_) {
        set_ = false;
        std::uint64_t value;
        [[maybe_unused]] auto n = ::read(fd_.Get(), &value, sizeof value);
    }
    return true;
}

}  // namespace dkf
