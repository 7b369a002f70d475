#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "meter/Requests.h"
#include "meter/Transaction.h"
#include "MeterLine.h"

namespace dkf {
namespace {

using namespace std::chrono_literals;
using dkftest::MeterLine;

class Transaction : public MeterLine {};

TEST_F(Transaction, ReplyIsFoundWithAndWithoutTheEcho) {
    const std::string expected = *meter().text('1');
    for (bool echo : {false, true}) {
        sim().setEcho(echo);
        RequestParameter(kCodeVolumeDirect, "0.0");
        EXPECT_EQ(S_BUF, expected) << "echo " << echo;
        EXPECT_FLOAT_EQ(otvet, static_cast<Single>(std::stod(expected)));
        // The echo of the three request bytes stands ahead of the address byte.
        EXPECT_EQ(N_BUF, echo ? 4 : 1);
        EXPECT_EQ(povtor, 1);
    }
}

class Address31 : public MeterLine {
protected:
    Address31() : MeterLine(dkftest::MetersAt({1, 31})) { ai = 31; }
};

TEST_F(Address31, RequestCarries0x9EAndReplyIsFoundBy0x1F) {
    sim().setEcho(true);
    RequestParameter(kCodeSerial, "0.0");
    const auto requests = sim().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(static_cast<Byte>(sim().received()[0]), 0x9E);
    EXPECT_EQ(rin[N_BUF - 1], 0x1F);
    EXPECT_EQ(S_BUF, *meter(31).text('N'));
}

TEST_F(Transaction, SilentMeterGivesTheFailureTextAfterTwoAttempts) {
    meter().setSilent(true);
    otvet = 5;
    RequestParameter(kCodeSerial, "0.0");
    EXPECT_EQ(S_BUF, "0.0");
    EXPECT_EQ(otvet, kNoReply);
    EXPECT_EQ(povtor, 3);
    EXPECT_EQ(sim().requests().size(), 2u);
}

TEST_F(Transaction, MissingValueCountsAsNoAnswer) {
    meter().setMissing('4');
    RequestParameter(kCodeFlowM3h, "0.0");
    EXPECT_EQ(Trim(S_BUF), "10E10");
    EXPECT_FALSE(otvet < kAnsweredBelow);
    EXPECT_EQ(sim().requests().size(), 1u);  // a reply, so no second attempt
}

TEST_F(Transaction, TimeReplyIsAcceptedAndLeavesOtvetAlone) {
    meter().setTimeReply('N', "01234:05");
    sim().setReplyDelay(60ms);  // so that a poll without data runs first
    otvet = 7;
    RequestParameter(kCodeSerial, "0.0");
    EXPECT_EQ(S_BUF, "01234:05");
    EXPECT_EQ(otvet, kNoReply);  // what that poll left, not a number made of the reply
    EXPECT_EQ(rin[N_BUF - 1], ':');
    EXPECT_EQ(sim().requests().size(), 1u);
}

TEST_F(Transaction, GarbageAheadOfTheReplyIsSkipped) {
    sim().setGarbage("\x55\xAA\x7F");
    RequestParameter(kCodeDiameter, "0.0");
    EXPECT_EQ(S_BUF, *meter().text('7'));
    EXPECT_FLOAT_EQ(otvet, 50.0f);
}

TEST_F(Transaction, ClearDrainsMoreThanTheWindowHolds) {
    // Noise on the line, far more than the 20-byte window, waiting to be read.
    sim().setGarbage(std::string(60, 'y'));
    PutParameterRequest(kCodeSerial);
    port().Write(rout.data(), 3);
    ASSERT_TRUE(sim().waitForSent(std::string(60, 'y'), 2s));
    while (port().InBufCount() < 69) Application().WaitMessage();
    clear_r();
    EXPECT_EQ(port().InBufCount(), 0);
    EXPECT_TRUE(std::all_of(rin.begin(), rin.end(), [](Byte b) { return b == 0; }));
}

// Ticks of the two attempts of an unanswered request, and the highest count an attempt reached.
struct AttemptTicks {
    int maxErr = 0;
    int ticks = 0;
};

AttemptTicks CountUnansweredTicks(std::function<void()>& onTick) {
    AttemptTicks t;
    onTick = [&] {
        if (S_BUF.empty()) {  // inside an attempt; the failure text marks its end
            t.maxErr = std::max(t.maxErr, err);
            ++t.ticks;
        }
    };
    RequestParameter(kCodeSerial, "0.0");
    onTick = nullptr;
    return t;
}

TEST_F(Transaction, UnansweredAttemptGivesUpAfter21TicksDirect) {
    meter().setSilent(true);
    const AttemptTicks t = CountUnansweredTicks(onTick);
    EXPECT_EQ(t.maxErr, 21);
    EXPECT_EQ(t.ticks, 42);
}

class ModemTimeout : public MeterLine {
protected:
    ModemTimeout() : MeterLine({}, 50.0) { Vmodema = 100; }
};

TEST_F(ModemTimeout, UnansweredAttemptGivesUpAfter101TicksThroughAModem) {
    meter().setSilent(true);
    const AttemptTicks t = CountUnansweredTicks(onTick);
    EXPECT_EQ(t.maxErr, 101);
    EXPECT_EQ(t.ticks, 202);
}

TEST_F(Transaction, PortClosedDuringTheWaitEndsWithTheWriteError) {
    meter().setSilent(true);
    onTick = [&] {
        if (err == 5 && port().Connected()) port().Close();
    };
    try {
        RequestParameter(kCodeSerial, "0.0");
        FAIL() << "the second attempt must not write on a closed port silently";
    } catch (const EComPort& e) {
        EXPECT_STREQ(e.what(), "Ошибка записи в порт");
    }
    EXPECT_EQ(sim().requests().size(), 1u);
}

}  // namespace
}  // namespace dkf
