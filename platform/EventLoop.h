#pragma once
// The event pump of the one user-interface thread: pending events, the 20 ms tick, the hand-over
// of calls from other threads (Synchronize), plain sleeps, and the display of an error that ended
// a handler. Two backends: Qt for the window, headless for tests and the command line.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dkf {

class EventLoop {
public:
    static constexpr int kTickMs = 20;

    EventLoop();
    virtual ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Serves everything pending (events, a due tick, hand-overs) and returns without blocking.
    virtual void ProcessMessages() = 0;
    // Blocks until something is pending (an event, the next tick, a hand-over), then serves it.
    virtual void WaitMessage() = 0;
    // Sleeps without serving anything.
    virtual void Sleep(int ms) = 0;
    // Shows the error that ended a handler to the operator.
    virtual void ShowException(const std::string& message) = 0;
    // Monotonic milliseconds on this loop's clock.
    virtual std::int64_t NowMs() = 0;

    // The periodic 20 ms tick.
    void SetTickHandler(std::function<void()> fn) { tick_ = std::move(fn); }
    // The tick matters only to a wait that counts it: a wait holds it for as long as it runs, and
    // a backend may stop ticking while nobody holds it, so that an idle window takes no periodic
    // wake-ups. Every wait counts from zero, so where a tick falls outside a wait is of no account.
    void HoldTick() {
        if (tickHolds_++ == 0) TickHeld(true);
    }
    void ReleaseTick() {
        if (--tickHolds_ == 0) TickHeld(false);
    }
    bool TickHeld() const { return tickHolds_ > 0; }

    // Called from another thread: runs fn on the user-interface thread the next time it pumps,
    // and returns when fn has run. An exception from fn is rethrown here. Returns at once
    // without running fn when the loop is shutting down.
    void Synchronize(std::function<void()> fn);
    // A hand-over whose caller goes on at once: HandOver queues fn like Synchronize and returns;
    // the caller learns later (HasRun, Wait) that it has run, and Wait rethrows its exception.
    // All hand-overs run in the order they were made. One made while the loop is shutting down
    // never runs and counts as run.
    class Handover;
    std::shared_ptr<Handover> HandOver(std::function<void()> fn);
    bool HasRun(const std::shared_ptr<Handover>& call);
    void Wait(const std::shared_ptr<Handover>& call);
    // Called on the user-interface thread while it waits for another thread (a port closing its
    // event thread): serves hand-overs only, until pred() holds. NotifyMain wakes the wait.
    void ServeSynchronizeUntil(const std::function<bool()>& pred);
    void NotifyMain();

    bool IsMainThread() const { return std::this_thread::get_id() == mainThread_; }
    void AdoptCurrentThread() { mainThread_ = std::this_thread::get_id(); }

    // Nesting depth of the waits in progress (how many handlers are waiting inside the pump).
    int Depth() const { return depth_; }

protected:
    // Runs the queued hand-overs; returns true if any ran.
    bool ServeSynchronize();
    bool HasPendingSync();
    void RunTick() {
        if (tick_) tick_();
    }
    // Wakes a blocked WaitMessage of the backend (thread-safe).
    virtual void Wake() = 0;
    // A hand-over was queued and cv_ notified: wakes the backend's pump unless its waits already
    // watch the queue (SyncQueuedLocked) on cv_.
    virtual void HandOverQueued() { Wake(); }
    // Whether a hand-over waits to be served; the caller holds mutex_.
    bool SyncQueuedLocked() const { return !syncQueue_.empty(); }
    // The first hold was taken (true) or the last released (false).
    virtual void TickHeld(bool held) { (void)held; }

    struct DepthGuard {
        explicit DepthGuard(EventLoop& l) : loop(l) { ++loop.depth_; }
        ~DepthGuard() { --loop.depth_; }
        EventLoop& loop;
    };

    std::mutex mutex_;
    std::condition_variable cv_;

private:
    std::deque<std::shared_ptr<Handover>> syncQueue_;
    std::condition_variable doneCv_;
    std::function<void()> tick_;
    std::thread::id mainThread_;
    int depth_ = 0;
    int tickHolds_ = 0;
    bool shuttingDown_ = false;
    std::uint64_t notifications_ = 0;  // NotifyMain calls, for ServeSynchronizeUntil

protected:
    void ShutDownSync();
};

class EventLoop::Handover {
    friend class EventLoop;
    std::function<void()> fn;
    bool done = false;  // under the loop's mutex_
    std::exception_ptr error;
};

class Clock;

// Headless backend: ticks from a clock (real or scaled), events posted by tests, and a hook that
// runs on every pump pass so that a test can act in the middle of a wait.
class HeadlessEventLoop final : public EventLoop {
public:
    explicit HeadlessEventLoop(std::shared_ptr<Clock> clock = nullptr, bool echoErrors = true);
    ~HeadlessEventLoop() override;

    void ProcessMessages() override;
    void WaitMessage() override;
    void Sleep(int ms) override;
    void ShowException(const std::string& message) override;
    std::int64_t NowMs() override;

    // Queues an operator action (thread-safe); it runs on the next pump pass.
    void Post(std::function<void()> fn);
    // Runs at the start of every pump pass (ProcessMessages or WaitMessage).
    void SetPumpHook(std::function<void()> fn) { hook_ = std::move(fn); }
    const std::vector<std::string>& ShownErrors() const { return errors_; }
    void ClearShownErrors() { errors_.clear(); }
    long TicksDelivered() const { return ticks_; }
    Clock& GetClock() { return *clock_; }

protected:
    void Wake() override;
    // WaitMessage watches the hand-over queue itself.
    void HandOverQueued() override {}

private:
    void ServeOnce();

    std::shared_ptr<Clock> clock_;
    bool echoErrors_;
    std::deque<std::function<void()>> posted_;
    std::function<void()> hook_;
    std::vector<std::string> errors_;
    std::int64_t nextTick_;
    long ticks_ = 0;
    bool woken_ = false;
};



// Runs a handler as the window framework does: an error that ends it is shown to the operator on
// the given pump.
void RunHandler(EventLoop& loop, const std::function<void()>& handler);

}  // namespace dkf
