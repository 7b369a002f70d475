/*
 * Keeps an event as a flag under a mutex and copies it into an eventfd when someone may be polling
 * that descriptor. Set, Reset and TryTake change the flag first and then bring the descriptor into
 * line, while Fd and BeginPoll create it on demand. Each BeginPoll needs its EndPoll, or later Set
 * calls go on paying for the write.
 */
#include "platform/WaitableEvent.h"

#include <sys/eventfd.h>

#include <cstdint>

namespace dkf {

WaitableEvent::WaitableEvent(bool manualReset, bool initialState)
    : manualReset_(manualReset), set_(initialState) {}

void WaitableEvent::Signal() {
    if (signalled_ || !fd_.Valid()) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd_.Get(), &one, sizeof one);
    signalled_ = true;
}

void WaitableEvent::Drain() {
    if (!signalled_) return;
    std::uint64_t value;
    [[maybe_unused]] auto n = ::read(fd_.Get(), &value, sizeof value);
    signalled_ = false;
}

void WaitableEvent::Set() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (set_) return;
    set_ = true;
    if (mirrored_ || pollers_ > 0) Signal();
}

void WaitableEvent::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = false;
    Drain();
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
        Drain();
    }
    return true;
}

int WaitableEvent::Descriptor() {
    if (!fd_.Valid()) fd_.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // A Set made while nobody polled left the counter at zero, so it is raised here before the
    // poll starts.
    if (set_) Signal();
    return fd_.Get();
}

int WaitableEvent::Fd() {
    std::lock_guard<std::mutex> lock(mutex_);
    mirrored_ = true;
    return Descriptor();
}

int WaitableEvent::BeginPoll() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++pollers_;
    return Descriptor();
}

void WaitableEvent::EndPoll() {
    std::lock_guard<std::mutex> lock(mutex_);
    --pollers_;
}

}  // namespace dkf
