#pragma once
// The port's hidden window for smWindowSync: the event thread sends it one message per line
// event and waits only until the main thread has taken the message, not until it is handled.
// Realised as a message queue and a small messenger thread that asks the main thread (through
// the event pump's hand-over) to take what is queued.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/CommApi.h"

namespace dkf {

class TBComPort;
class EventLoop;

class TComWindow {
public:
    explicit TComWindow(TBComPort& port);
    // Takes what is still queued, then ends the messenger, serving its hand-over meanwhile.
    ~TComWindow();
    TComWindow(const TComWindow&) = delete;
    TComWindow& operator=(const TComWindow&) = delete;

    // From another thread: queues the message and returns once the main thread has taken it.
    void Send(unsigned msg, DWORD wparam);

private:
    struct Message {
        unsigned msg;
        DWORD wparam;
    };
    void Messenger();
    void TakeOnMain();

    TBComPort& port_;
    EventLoop& loop_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Message> queue_;
    std::uint64_t sent_ = 0;
    std::uint64_t taken_ = 0;
    bool stop_ = false;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

}  // namespace dkf
