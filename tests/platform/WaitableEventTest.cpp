// The event's descriptor, made only when a wait has to poll: readable exactly while the event is
// set for whoever polls it, whenever the event was set.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <thread>

#include "platform/WaitableEvent.h"

namespace dkf {
namespace {

bool Readable(int fd, int ms = 0) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1 && (p.revents & POLLIN);
}

TEST(WaitableEvent, DescriptorShowsTheStateWhateverHappenedBeforeThePoll) {
    struct Case {
        bool manualReset;
        bool mirrored;  // Fd() for good, or BeginPoll/EndPoll around each look
    };
    for (const Case c : {Case{true, false}, Case{false, false}, Case{true, true}, Case{false, true}}) {
        SCOPED_TRACE(testing::Message() << "manual " << c.manualReset << " mirrored " << c.mirrored);
        WaitableEvent ev(c.manualReset, /*initialState=*/true);
        auto look = [&] {
            const int fd = c.mirrored ? ev.Fd() : ev.BeginPoll();
            EXPECT_GE(fd, 0);
            const bool readable = Readable(fd);
            if (!c.mirrored) ev.EndPoll();
            return readable;
        };
        EXPECT_TRUE(look());  // set before the descriptor existed
        EXPECT_TRUE(ev.TryTake());
        EXPECT_EQ(look(), c.manualReset);  // a taken auto-reset event is no longer set
        ev.Reset();
        EXPECT_FALSE(look());
        ev.Set();  // set while nobody polls
        EXPECT_TRUE(look());
        ev.Set();
        ev.Reset();  // one reset undoes any number of sets
        EXPECT_FALSE(look());
        EXPECT_FALSE(ev.TryTake());
    }
}

TEST(WaitableEvent, SetOnAnotherThreadWakesAPollInProgress) {
    WaitableEvent ev(false, false);
    const int fd = ev.BeginPoll();
    ASSERT_GE(fd, 0);
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ev.Set();
    });
    EXPECT_TRUE(Readable(fd, 5000));
    setter.join();
    ev.EndPoll();
    EXPECT_TRUE(ev.TryTake());
    EXPECT_FALSE(ev.IsSet());
}

}  // namespace
}  // namespace dkf
