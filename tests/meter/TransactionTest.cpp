// Request/reply transactions of the meter line against the simulated meters: what the meter is
// sent, what reply the line hands back, and how many attempts an unanswered request takes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FakeCommApi.h"
#include "LineFixture.h"
#include "meter/MeterLine.h"
#include "meter/Requests.h"
#include "platform/SysUtils.h"
#include "serial/ComTypes.h"

namespace dkf {
namespace {

using namespace std::chrono_literals;
using dkftest::LineTest;
using dkftest::ParameterFrame;
using dkftest::PointerFrame;
using dkftest::SimPty;
using dkftest::SimulatedLine;
using dkftest::StepClock;

// Meters at the lowest and the highest address, told apart by their serial numbers.
SimPty::Options MetersAt1And31() {
    SimPty::Options o = dkftest::MetersAt({1, 31});
    o.meters[1].serial = 31031;
    return o;
}

class Transaction : public LineTest {
protected:
    Transaction() : LineTest(MetersAt1And31()) {}
};

// The reply starts with the plain address (1..31), the request with the address + 127: with
// the echo of a two-wire adapter both stand in the window, and only the plain one marks the reply.
TEST_F(Transaction, ReplyOfTheAddressedMeterIsFoundWithAndWithoutTheEcho) {
    ASSERT_NE(*meter(1).text('N'), *meter(31).text('N'));
    for (int address : {1, 31}) {
        for (bool echo : {false, true}) {
            SCOPED_TRACE(testing::Message() << "address " << address << ", echo " << echo);
            sim().setEcho(echo);
            sim().clearTraffic();
            line().SetAddress(address);

            const Reply reply = line().RequestParameter(kCodeSerial, "0.0");
            const std::string expected = *meter(address).text('N');
            EXPECT_EQ(reply.text, expected);
            EXPECT_FLOAT_EQ(reply.value, static_cast<Single>(std::stod(expected)));
            EXPECT_TRUE(reply.Answered());
            const auto requests = sim().requests();
            ASSERT_EQ(requests.size(), 1u);  // one attempt
            EXPECT_EQ(requests[0].address, address);
            EXPECT_EQ(requests[0].bytes, ParameterFrame(address, kCodeSerial));
        }
    }
}

TEST_F(Transaction, PointerRequestCarriesTheFourDigitsOfTheRecord) {
    line().SetAddress(31);
    const Reply reply = line().RequestRecord('0', '7', '4', '4', "0.0");
    EXPECT_TRUE(reply.Answered());
    ASSERT_EQ(sim().requests().size(), 1u);
    EXPECT_EQ(sim().requests()[0].bytes, PointerFrame(31, "0744"));
    EXPECT_EQ(meter(31).selectedRecord(), 744);
}

TEST_F(Transaction, SilentMeterGivesTheFailureTextAfterTwoAttempts) {
    ASSERT_TRUE(line().RequestParameter(kCodeDiameter, "0.0").Answered());
    meter().setSilent(true);
    sim().clearTraffic();

    const Reply parameter = line().RequestParameter(kCodeSerial, "0.0");
    EXPECT_EQ(parameter.text, "0.0");
    EXPECT_EQ(parameter.value, kNoReply);  // not the diameter answered before
    EXPECT_FALSE(parameter.Answered());
    EXPECT_EQ(sim().received(), ParameterFrame(1, kCodeSerial) + ParameterFrame(1, kCodeSerial));

    sim().clearTraffic();
    const Reply pointer = line().RequestRecord('0', '0', '0', '0', "10E10");
    EXPECT_EQ(pointer.text, "10E10");
    EXPECT_FALSE(pointer.Answered());
    EXPECT_EQ(sim().requests().size(), 2u);
}

// Replies that are taken at the first attempt, whatever they hold.
TEST(TransactionReply, OneAttemptForEveryReplyThatCame) {
    struct Case {
        const char* what;
        std::function<void(dkfsim::Simulator&, dkfsim::Meter&)> fault;
        char code;
        const char* text;  // nullptr: the meter's own text for the code
        bool answered;
    };
    const Case cases[] = {
        {"garbage ahead of the reply", [](auto& sim, auto&) { sim.setGarbage("\x55\xAA\x7F"); },
         kCodeDiameter, nullptr, true},
        // The line lets the rest of a reply arrive before it reads the reply in one piece.
        {"reply in three pieces", [](auto& sim, auto&) { sim.setSplit(3, 20ms); },
         kCodeVolumeDirect, nullptr, true},
        {"missing value", [](auto&, auto& meter) { meter.setMissing(kCodeFlowM3h); }, kCodeFlowM3h,
         "10E10", false},
        // A time reply (hours ":" minutes) is no number; it comes after a poll found nothing.
        {"time reply",
         [](auto& sim, auto& meter) {
             meter.setTimeReply(kCodeSerial, "01234:05");
             sim.setReplyDelay(60ms);
         },
         kCodeSerial, "01234:05", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimulatedLine s;
        const std::string own = *s.meter().text(c.code);
        // A number answered before must not pass for the value of this reply.
        ASSERT_TRUE(s.line().RequestParameter(kCodeDiameter, "0.0").Answered());
        c.fault(s.sim(), s.meter());
        s.sim().clearTraffic();

        const Reply reply = s.line().RequestParameter(c.code, "0.0");
        const std::string expected = c.text ? c.text : own;
        EXPECT_EQ(Trim(reply.text), Trim(expected));
        EXPECT_EQ(reply.Answered(), c.answered);
        if (c.answered) {
            EXPECT_FLOAT_EQ(reply.value, static_cast<Single>(std::stod(expected)));
        } else {
            EXPECT_GE(reply.value, kAnsweredBelow);
        }
        EXPECT_EQ(s.sim().received(), ParameterFrame(1, c.code));
    }
}

// Only a whole reply is taken: one that arrives in pieces is waited for, and an echo or noise
// ahead of it, even noise that holds the address byte, is passed over however long it makes
// what arrives.
TEST(TransactionReply, WholeReplyIsTakenHoweverItArrives) {
    struct Case {
        const char* what;
        std::function<void(dkfsim::Simulator&)> fault;
        char code;
    };
    const Case cases[] = {
        {"two pieces 150 ms apart", [](auto& sim) { sim.setSplit(2, 150ms); }, kCodeSerial},
        {"echo and a NUL ahead",
         [](auto& sim) {
             sim.setEcho(true);
             sim.setGarbage(std::string(1, '\0'));
         },
         kCodeDiameter},
        {"noise holding the address byte, number",
         [](auto& sim) { sim.setGarbage("\x01\x80\xFA\x4E"); }, kCodeSerial},
        {"noise holding the address byte, time",
         [](auto& sim) { sim.setGarbage("\x01\x80\xFA\x4E"); }, kCodeArchiveTimeDirect},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimulatedLine s;
        c.fault(s.sim());
        s.sim().clearTraffic();

        const Reply reply = s.line().RequestParameter(c.code, "0.0");
        EXPECT_TRUE(reply.received);
        EXPECT_EQ(reply.text, *s.meter().text(c.code));
        EXPECT_EQ(s.sim().requests().size(), 1u);  // taken at the first attempt
    }
}

// A reply that comes after its attempt has given up belongs to the request that was asked then:
// it is never taken for the answer to a later, different request. Each request gets its own
// value or fails.
TEST(TransactionLateReply, ReplyPastTheTimeOutIsNeverTakenForTheNextRequest) {
    SimulatedLine s;
    s.sim().setReplyDelay(450ms);  // just past the 420 ms an attempt waits
    int answered = 0;
    for (char code : {kCodeSerial, kCodeDiameter, kCodeSerial, kCodeDiameter}) {
        SCOPED_TRACE(code);
        const Reply reply = s.line().RequestParameter(code, "0.0");
        if (reply.received) {
            ++answered;
            EXPECT_EQ(reply.text, *s.meter().text(code));
        } else {
            EXPECT_EQ(reply.text, "0.0");
        }
    }
    // The meter does answer, only late: the line still gets values from it.
    EXPECT_GT(answered, 0);
}

// Replies that come more than a time-out late (a line that stalls for a second) still belong to
// their own request: the next requests to the meter wait them out instead of taking them, here
// the record number of a pointer request for a serial number or a diameter.
TEST(TransactionLateReply, StalledRepliesAreNotTakenForTheNextRequests) {
    SimulatedLine s;
    s.sim().setReplyDelay(1000ms);  // both attempts time out before their replies come
    EXPECT_FALSE(s.line().RequestRecord('1', '8', '0', '5', "0.0").received);
    s.sim().setReplyDelay(0ms);
    for (char code : {kCodeSerial, kCodeDiameter}) {
        SCOPED_TRACE(code);
        const Reply reply = s.line().RequestParameter(code, "0.0");
        EXPECT_TRUE(reply.received);
        EXPECT_EQ(reply.text, *s.meter().text(code));
    }
}

// Bytes waiting on the line when a request goes out (a reply that came too late, noise) are
// thrown away, however many they are, and not taken for the reply.
TEST_F(Transaction, BytesWaitingOnTheLineAreNotTakenForTheReply) {
    const std::string noise(60, 'y');
    sim().setGarbage(noise);
    const std::string late = ParameterFrame(1, kCodeVolumeDirect);
    line().Port().Write(late.data(), static_cast<Integer>(late.size()));
    ASSERT_TRUE(sim().waitForSent(noise + '\x01', 2s));
    const auto waitingSince = loop().NowMs();
    while (line().Port().InBufCount() < 69 && loop().NowMs() - waitingSince < 2000) {
        loop().WaitMessage();
    }
    ASSERT_EQ(line().Port().InBufCount(), 69);  // over three times what the window holds
    sim().setGarbage("");
    sim().clearTraffic();

    const Reply reply = line().RequestParameter(kCodeDiameter, "0.0");
    EXPECT_EQ(reply.text, *meter().text('7'));
    EXPECT_FLOAT_EQ(reply.value, 50.0f);
    EXPECT_EQ(sim().received(), ParameterFrame(1, kCodeDiameter));
}

// An attempt waits Vmodema + 1 ticks for a reply: 21 on a direct line, 101 through a modem. On a
// clock that moves only while the line waits, the count is exact.
TEST(TransactionTimeout, AnAttemptWaits21TicksDirectAnd101ThroughAModem) {
    for (const auto& [modem, ticks] : {std::pair{false, 21}, std::pair{true, 101}}) {
        SCOPED_TRACE(modem ? "modem" : "direct");
        SimulatedLine s({}, std::make_shared<StepClock>());
        s.line().SetModemLink(modem);
        s.meter().setSilent(true);
        s.log().Clear();
        const long before = s.loop().TicksDelivered();

        const Reply reply = s.line().RequestParameter(kCodeSerial, "0.0");
        EXPECT_FALSE(reply.Answered());
        EXPECT_EQ(s.loop().TicksDelivered() - before, 2 * ticks);
        // The elapsed-time field counts each attempt from zero.
        std::vector<Integer> shown;
        for (int attempt = 0; attempt < 2; ++attempt)
            for (Integer t = 0; t < ticks; ++t) shown.push_back(t);
        EXPECT_EQ(s.log().elapsed, shown);
        EXPECT_TRUE(s.sim().waitForRequests(2, 1s));
        EXPECT_EQ(s.sim().requests().size(), 2u);
    }
}

// The operator's Disconnect while a request waits: the second attempt does not write on the
// closed port silently, the write error ends the transaction.
TEST(TransactionDisconnect, PortClosedDuringTheWaitEndsWithTheWriteError) {
    SimulatedLine s({}, std::make_shared<StepClock>());
    s.meter().setSilent(true);
    int ticks = 0;
    s.onTick = [&] {
        if (s.line().TransactionRunning() && ++ticks == 5) s.line().ClosePort();
    };
    try {
        s.line().RequestParameter(kCodeSerial, "0.0");
        ADD_FAILURE() << "the second attempt must not write on a closed port silently";
    } catch (const EComPort& e) {
        EXPECT_STREQ(e.what(), "Ошибка записи в порт");
    }
    EXPECT_FALSE(s.line().Connected());
    EXPECT_EQ(s.log().statuses.back(), "COM_порт закрыт");
    EXPECT_EQ(s.sim().requests().size(), 1u);
}

// The carrier detect line of a real port falls under a transaction on a dialed link (a pty has
// no modem lines: the device layer is a fake here). The attempt ends at its next look instead of
// at the modem's time-out, with no second attempt, and nothing more goes out until a link is up
// again.
TEST(TransactionCarrier, FallingCarrierLineEndsTheTransactionAndLaterOnesSendNothing) {
    test::FakeCommApi fake;
    HeadlessEventLoop loop(std::make_shared<StepClock>(), /*echoErrors=*/false);
    auto printer = MakeNoPrinter();
    TMemoryClipboard clipboard;
    Host host{loop, fake, *printer, clipboard};
    dkftest::LineLog log;
    MeterLine line(host, log);
    int ticks = 0;
    constexpr int kFallsAt = 10;
    loop.SetTickHandler([&] {
        line.Timer_errorTimer();
        if (++ticks == kFallsAt) {
            fake.SetModemStatus(0);
            fake.Fire(EV_RLSD);
        }
    });
    fake.SetModemStatus(MS_RLSD_ON | MS_CTS_ON | MS_DSR_ON);
    ASSERT_TRUE(line.OpenPort("/dev/ttyS9"));
    line.SetAddress(1);
    line.SetModemLink(true);
    const int writes = fake.Count("WriteFile");

    const Reply r = line.RequestParameter(kCodeSerial, "нет");
    EXPECT_FALSE(r.received);
    EXPECT_EQ(r.text, "нет");
    EXPECT_TRUE(line.CarrierLost());
    // One attempt through a modem waits 101 ticks; the fall is seen well before.
    EXPECT_LT(ticks, 60);
    EXPECT_EQ(fake.Count("WriteFile"), writes + 1);

    const int before = ticks;
    EXPECT_FALSE(line.RequestParameter(kCodeDiameter, "нет").received);
    EXPECT_EQ(fake.Count("WriteFile"), writes + 1);
    EXPECT_LT(ticks - before, 2);

    // The next link starts with its carrier up.
    line.SetModemLink(true);
    EXPECT_FALSE(line.CarrierLost());
    loop.SetTickHandler({});
}

// "NO CARRIER" from the modem under a transaction on a dialed link, whatever else came with it.
TEST(TransactionCarrier, NoCarrierFromTheModemEndsTheTransaction) {
    SimPty::Options o;
    o.modem = true;
    SimulatedLine s(o, std::make_shared<StepClock>());
    s.sim().setDialDelay(10ms);
    s.sim().setEcho(true);
    s.sim().setReplyDelay(2000ms);  // the reply would come after the drop
    // The link made by hand: Dial's pauses are not what this is about.
    s.line().Port().WriteStr("ATDT1\r");
    ASSERT_TRUE(s.sim().waitForSent("CONNECT", 2s));
    s.line().SetModemLink(true);
    s.sim().clearTraffic();
    int ticks = 0;
    s.onTick = [&] {
        if (++ticks == 5) s.sim().dropCarrier();
    };
    const Reply r = s.line().RequestParameter(kCodeSerial, "нет");
    EXPECT_FALSE(r.received);
    EXPECT_TRUE(s.line().CarrierLost());
    EXPECT_LT(ticks, 60);
    EXPECT_EQ(s.sim().requests().size(), 1u);
    EXPECT_EQ(s.sim().received(), ParameterFrame(1, kCodeSerial));
}

}  // namespace
}  // namespace dkf
