#pragma once
// How long after its request a meter's reply has lately been whole, learnt from the replies
// themselves. Fast mode sleeps that long before its first look at the line, so that a reply
// mostly costs the reading thread one wake-up rather than one for its first byte and another for
// the rest.
#include <algorithm>
#include <cstdint>

namespace dkf {

class ReplyTime {
public:
    // Replies in a row found whole at the first look before a shorter time is tried, in case
    // the meter has become quicker.
    static constexpr int kProbeEvery = 4;

    // No estimate ever exceeds ceilingMs.
    explicit ReplyTime(std::int64_t ceilingMs) : ceilingMs_(std::max<std::int64_t>(1, ceilingMs)) {}

    // How long to sleep after a request before looking for its reply; 0 while nothing is known.
    std::int64_t DueMs() const { return dueMs_; }

    // A reply was whole tookMs after its request; onTime: it was whole at the first look after
    // DueMs. lengthMs is the reply's own time on the line.
    void Learn(bool onTime, std::int64_t tookMs, std::int64_t lengthMs) {
        if (onTime && dueMs_ > 0) {
            if (++onTime_ >= kProbeEvery) {
                onTime_ = 0;
                dueMs_ = std::max<std::int64_t>(1, dueMs_ - std::max<std::int64_t>(1, dueMs_ / 8));
            }
            return;
        }
        onTime_ = 0;
        // Late, or the first reply: the time it took, but growing by no more than the reply's
        // length and a millisecond at a time, so that one slow reply does not hold up the ones
        // after it. A reply there at once leaves nothing to sleep for.
        std::int64_t limit = ceilingMs_;
        if (dueMs_ > 0) limit = std::min(limit, dueMs_ + std::max<std::int64_t>(0, lengthMs) + 1);
        dueMs_ = std::clamp<std::int64_t>(tookMs, 0, limit);
    }

    // Another link or another meter: nothing known.
    void Forget() {
        dueMs_ = 0;
        onTime_ = 0;
    }

private:
    std::int64_t ceilingMs_;
    std::int64_t dueMs_ = 0;
    int onTime_ = 0;
};

}  // namespace dkf
