/*
 * Runs the event loop without a screen and checks how work and errors cross between threads. The
 * test's own thread plays the main thread and pumps the loop, while other threads hand it actions
 * through Post or Synchronize. An error from a synchronized action goes back to the calling
 * worker, and one from a handler ends up in ShownErrors.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "platform/Clock.h"
#include "platform/EventLoop.h"

namespace dkf {
namespace {

TEST(EventLoop, EachWaitDeliversOneTickAndThePumpHookSeesIt) {
    HeadlessEventLoop loop(MakeScaledClock(200), false);
    int ticks = 0;
    int hookCalls = 0;
    loop.SetTickHandler([&] { ++ticks; });
    loop.SetPumpHook([&] { ++hookCalls; });
    for (int i = 0; i < 25; ++i) loop.WaitMessage();
    EXPECT_EQ(ticks, 25);
    EXPECT_EQ(hookCalls, 25);
}

TEST(EventLoop, PostedActionWakesAWaitAndRunsOnTheMainThread) {
    HeadlessEventLoop loop(MakeRealClock(), false);
    std::thread::id ranOn;
    std::thread poster([&] { loop.Post([&] { ranOn = std::this_thread::get_id(); }); });
    // Joining first means the action is posted before anyone waits, so the loop has to keep it for
    // the next WaitMessage.
    poster.join();
    loop.WaitMessage();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(EventLoop, SynchronizeRunsOnMainThreadAndCarriesErrorsBack) {
    HeadlessEventLoop loop(MakeRealClock(), false);
    std::atomic<bool> done{false};
    std::thread::id ranOn;
    std::string caught;
    std::thread worker([&] {
        loop.Synchronize([&] { ranOn = std::this_thread::get_id(); });
        // The exception starts on the main thread but must arrive here; one that left the worker's
        // function would end the process.
        try {
            loop.Synchronize([] { throw std::runtime_error("Ошибка функции ClearCommError"); });
        } catch (const std::exception& e) {
            caught = e.what();
        }
        // Set before the notification, so that the main thread finds its condition true when it
        // wakes.
        done = true;
        loop.NotifyMain();
    });
    loop.ServeSynchronizeUntil([&] { return done.load(); });
    // Joining makes the worker's write to caught visible before it is read below.
    worker.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(caught, "Ошибка функции ClearCommError");
}

TEST(EventLoop, HandlerErrorsAreShownNotThrown) {
    HeadlessEventLoop loop(MakeRealClock(), false);
    RunHandler(loop, [] { throw std::runtime_error("Порт занят другой программой"); });
    ASSERT_EQ(loop.ShownErrors().size(), 1u);
    EXPECT_EQ(loop.ShownErrors()[0], "Порт занят другой программой");
}

}  // namespace
}  // namespace dkf
