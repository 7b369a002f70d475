#include "platform/EventLoop.h"

#include <cstdio>

#include "platform/Clock.h"

namespace dkf {

EventLoop::EventLoop() : mainThread_(std::this_thread::get_id()) {}

EventLoop::~EventLoop() { ShutDownSync(); }

void EventLoop::ShutDownSync() {
    std::lock_guard<std::mutex> lock(mutex_);
    shuttingDown_ = true;
    for (auto& call : syncQueue_) call->done = true;
    syncQueue_.clear();
    doneCv_.notify_all();
}

void EventLoop::Synchronize(std::function<void()> fn) {
    if (IsMainThread()) {
        fn();
        return;
    }
    Wait(HandOver(std::move(fn)));
}

std::shared_ptr<EventLoop::Handover> EventLoop::HandOver(std::function<void()> fn) {
    auto call = std::make_shared<Handover>();
    call->fn = std::move(fn);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (shuttingDown_) {
            call->done = true;
            return call;
        }
        syncQueue_.push_back(call);
    }
    // Notified after the lock is let go, so that the woken thread does not block on it at once.
    cv_.notify_all();
    HandOverQueued();
    return call;
}

bool EventLoop::HasRun(const std::shared_ptr<Handover>& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    return call->done;
}

void EventLoop::Wait(const std::shared_ptr<Handover>& call) {
    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        doneCv_.wait(lock, [&] { return call->done; });
        // Moved out so that the exception is released on this thread, where it is caught: the C++
        // runtime counts its references out of ThreadSanitizer's sight, so a release on the main
        // thread (which may drop the call last) would look unordered against the catch here.
        error = std::move(call->error);
    }
    if (error) std::rethrow_exception(error);
}

bool EventLoop::HasPendingSync() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !syncQueue_.empty();
}

bool EventLoop::ServeSynchronize() {
    bool any = false;
    for (;;) {
        std::shared_ptr<Handover> call;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (syncQueue_.empty()) break;
            call = syncQueue_.front();
            syncQueue_.pop_front();
        }
        any = true;
        try {
            call->fn();
        } catch (...) {
            call->error = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            call->done = true;
        }
        doneCv_.notify_all();
    }
    return any;
}

void EventLoop::ServeSynchronizeUntil(const std::function<bool()>& pred) {
    for (;;) {
        ServeSynchronize();
        std::uint64_t seen;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seen = notifications_;
        }
        if (pred()) return;
        std::unique_lock<std::mutex> lock(mutex_);
        // Woken by a new hand-over or by NotifyMain (a notification after the look at pred()
        // counts); the time limit only guards a lost wake-up.
        cv_.wait_for(lock, std::chrono::milliseconds(200),
                     [&] { return !syncQueue_.empty() || notifications_ != seen; });
    }
}

void EventLoop::NotifyMain() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++notifications_;
    }
    cv_.notify_all();
    Wake();
}

// ---- headless backend ----

HeadlessEventLoop::HeadlessEventLoop(std::shared_ptr<Clock> clock, bool echoErrors)
    : clock_(clock ? std::move(clock) : MakeRealClock()), echoErrors_(echoErrors) {
    nextTick_ = clock_->NowMs() + kTickMs;
}

HeadlessEventLoop::~HeadlessEventLoop() { ShutDownSync(); }

std::int64_t HeadlessEventLoop::NowMs() { return clock_->NowMs(); }

void HeadlessEventLoop::Post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        posted_.push_back(std::move(fn));
    }
    Wake();
}

void HeadlessEventLoop::Wake() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
    }
    cv_.notify_all();
}

void HeadlessEventLoop::ServeOnce() {
    DepthGuard depth(*this);
    if (hook_) hook_();
    ServeSynchronize();
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (posted_.empty()) break;
            fn = std::move(posted_.front());
            posted_.pop_front();
        }
        RunHandler(*this, fn);
    }
    const std::int64_t now = clock_->NowMs();
    if (now >= nextTick_) {
        // Like a window timer, missed ticks are not made up: one tick per pass.
        nextTick_ += kTickMs;
        if (nextTick_ <= now) nextTick_ = now + kTickMs;
        ++ticks_;
        RunTick();
    }
}

void HeadlessEventLoop::ProcessMessages() { ServeOnce(); }

void HeadlessEventLoop::WaitMessage() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!woken_ && posted_.empty() && !SyncQueuedLocked() && clock_->NowMs() < nextTick_) {
            clock_->WaitUntil(lock, cv_, nextTick_);
        }
        woken_ = false;
    }
    ServeOnce();
}

void HeadlessEventLoop::Sleep(int ms) { clock_->SleepMs(ms); }

void HeadlessEventLoop::ShowException(const std::string& message) {
    errors_.push_back(message);
    if (echoErrors_) std::fprintf(stderr, "dkfstat: %s\n", message.c_str());
}

void RunHandler(EventLoop& loop, const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        loop.ShowException(e.what());
    }
}

}  // namespace dkf
