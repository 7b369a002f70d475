// When reply bytes leave: delay, pacing at the line's speed, split writes, echo first.
// The simulator is driven on an injected clock, so nothing here waits.

#include <gtest/gtest.h>

#include "RawLine.h"
#include "sim/Simulator.h"
#include "support/SimPty.h"

using namespace std::chrono_literals;
using dkfsim::Simulator;

namespace {

class ReplyTiming : public testing::Test {
protected:
    ReplyTiming() { sim.addMeter(dkftest::SimPty::defaultMeter()); }
    Simulator sim;
    const Simulator::TimePoint t0 = Simulator::TimePoint{} + 1h;
    const std::string request = parameterRequest(1, 'N');
    const std::string reply = replyFrame(1, "   12345");
};

}  // namespace

TEST_F(ReplyTiming, EchoAtOnceReplyAfterTheDelay) {
    sim.setEcho(true);
    sim.setReplyDelay(50ms);
    sim.receive(request, t0);
    EXPECT_EQ(sim.takeDue(t0), request);
    EXPECT_EQ(sim.nextDue(), t0 + 50ms);
    EXPECT_EQ(sim.takeDue(t0 + 49ms), "");
    EXPECT_EQ(sim.takeDue(t0 + 50ms), reply);
    EXPECT_EQ(sim.nextDue(), std::nullopt);
    EXPECT_EQ(sim.sent(), request + reply);
}

TEST_F(ReplyTiming, PacedBytesLeaveOneByteTimeApart) {
    sim.setPaced(true, 9600);
    const auto byteTime = std::chrono::duration_cast<Simulator::Clock::duration>(
        std::chrono::duration<double>(10.0 / 9600));
    sim.receive(request, t0);
    std::string got;
    for (int i = 0; i < 18; ++i) {
        // A second request while the first reply is going out queues behind it.
        if (i == 2) sim.receive(request, t0 + i * byteTime);
        const std::string now = sim.takeDue(t0 + i * byteTime);
        EXPECT_EQ(now.size(), 1u) << "byte " << i;
        got += now;
    }
    EXPECT_EQ(got, reply + reply);
}

TEST_F(ReplyTiming, SplitRepliesComeInPartsWithGaps) {
    sim.setGarbage("\xFF\xAA\x55");
    sim.setSplit(3, 20ms);
    sim.receive(request, t0);
    const std::string frame = "\xFF\xAA\x55" + reply;  // 12 bytes: parts of 4
    EXPECT_EQ(sim.takeDue(t0), frame.substr(0, 4));
    EXPECT_EQ(sim.takeDue(t0 + 19ms), "");
    EXPECT_EQ(sim.takeDue(t0 + 20ms), frame.substr(4, 4));
    EXPECT_EQ(sim.takeDue(t0 + 40ms), frame.substr(8));
}
