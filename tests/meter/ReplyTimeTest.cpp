// The learnt reply time of fast mode: it follows the meter, and a single slow reply does not slow
// the replies after it.
#include <gtest/gtest.h>

#include <vector>

#include "meter/ReplyTime.h"

namespace dkf {
namespace {

struct Step {
    bool onTime;
    std::int64_t tookMs;
    std::int64_t dueAfter;
};

void Feed(ReplyTime& t, const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        t.Learn(s.onTime, s.tookMs, /*lengthMs=*/10);
        EXPECT_EQ(t.DueMs(), s.dueAfter) << "after step " << i;
    }
}

TEST(ReplyTime, FollowsTheMeterAndShrugsOffOneSlowReply) {
    ReplyTime t(100);
    EXPECT_EQ(t.DueMs(), 0);
    Feed(t, {
                {false, 12, 12},  // the first reply: the time it took
                {true, 12, 12},   // whole at the first look three times: kept
                {true, 12, 12},
                {true, 12, 12},
                {true, 12, 11},   // the fourth: a shorter time is tried
                {false, 13, 13},  // too short: the reply came late, its time is taken
                {true, 13, 13},   // a late reply starts the count again
                {true, 13, 13},
                {false, 90, 24},  // one slow reply: up by its length and a millisecond only
                {true, 24, 24},
                {true, 24, 24},
                {true, 24, 24},
                {true, 24, 21},  // and back down by an eighth every fourth reply
            });
}

TEST(ReplyTime, NeverPastTheCeilingAndComesDownFastFromIt) {
    ReplyTime t(100);
    Feed(t, {
                {false, 300, 100},  // a slow link: the settle at most
                {false, 400, 100},
                {true, 100, 100},
                {true, 100, 100},
                {true, 100, 100},
                {true, 100, 88},
            });
    // Another link: nothing known, and a reply counts as the first whatever it says; one there
    // at once leaves nothing to sleep for.
    t.Forget();
    EXPECT_EQ(t.DueMs(), 0);
    Feed(t, {{true, 7, 7}, {false, 0, 0}});
}

}  // namespace
}  // namespace dkf
