/*
 * Passes messages from a sending thread to the main thread through a queue and a messenger thread.
 * The counters sent_ and taken_, guarded by mutex_ like the queue, tell a sender when its own
 * message is out.
 */
#include "serial/ComWindow.h"

#include "platform/EventLoop.h"
#include "serial/BCPort.h"

namespace dkf {

TComWindow::TComWindow(TBComPort& port) : port_(port), loop_(port.FLoop) {
    thread_ = std::thread([this] { Messenger(); });
}

TComWindow::~TComWindow() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    // The messenger may be blocked in Synchronize waiting for this very thread, so a bare join
    // here could wait forever.
    if (loop_.IsMainThread()) loop_.ServeSynchronizeUntil([this] { return finished_.load(); });
    thread_.join();
}

void TComWindow::Send(unsigned msg, DWORD wparam) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t id = ++sent_;
    queue_.push_back(Message{msg, wparam});
    cv_.notify_all();
    // The third message has id 3 and waits until taken_ reaches 3.
    cv_.wait(lock, [&] { return taken_ >= id || stop_; });
}

void TComWindow::Messenger() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [&] { return !queue_.empty() || stop_; });
            // A stop ends the thread only once the queue is empty.
            if (queue_.empty()) break;
        }
        const std::uint64_t before = [&] {
            std::lock_guard<std::mutex> lock(mutex_);
            return taken_;
        }();
        loop_.Synchronize([this] { TakeOnMain(); });
        std::lock_guard<std::mutex> lock(mutex_);
        if (taken_ == before && !queue_.empty()) {
            // The pump is shutting down and will take nothing more: release the senders.
            taken_ = sent_;
            queue_.clear();
            stop_ = true;
            cv_.notify_all();
        }
    }
    finished_ = true;
    loop_.NotifyMain();
}

void TComWindow::TakeOnMain() {
    for (;;) {
        Message m;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queue_.empty()) return;
            m = queue_.front();
            queue_.pop_front();
            ++taken_;
        }
        // The sender goes on at once; the handler runs while it does.
        cv_.notify_all();
        // Called without the lock, so senders can queue while the handler runs.
        port_.WindowMethod(m.msg, m.wparam);
    }
}

}  // namespace dkf
