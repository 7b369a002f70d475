// The modem in front of the meters: dialogue timing on an injected clock, and whole sessions on
// a pseudo-terminal as the program runs them.

#include <gtest/gtest.h>

#include <thread>

#include "RawLine.h"
#include "sim/Simulator.h"
#include "support/SimPty.h"

using namespace std::chrono_literals;
using dkfsim::DialResult;
using dkfsim::ModemState;
using dkfsim::Simulator;
using dkftest::SimPty;

namespace {

class ModemClock : public testing::Test {
protected:
    ModemClock() {
        sim.addMeter(SimPty::defaultMeter());
        sim.setModemEnabled(true);
        sim.setDialDelay(2s);
        sim.setGuardTime(1s);
    }
    // Feeds bytes at `at` and returns what the simulator writes by then.
    std::string send(std::string_view bytes, Simulator::Clock::duration at) {
        sim.receive(bytes, t0 + at);
        return sim.takeDue(t0 + at);
    }
    std::string at(Simulator::Clock::duration when) { return sim.takeDue(t0 + when); }

    Simulator sim;
    const Simulator::TimePoint t0 = Simulator::TimePoint{} + 1h;
};

}  // namespace

TEST_F(ModemClock, DialResultsPerNumber) {
    struct Case {
        const char* number;
        DialResult result;
        const char* text;
        ModemState after;
    } cases[] = {
        {"+79000000001", DialResult::Connect, "\r\nCONNECT 9600\r\n", ModemState::Data},
        {"+79000000002", DialResult::Busy, "\r\nBUSY\r\n", ModemState::Command},
        {"+79000000003", DialResult::NoCarrier, "\r\nNO CARRIER\r\n", ModemState::Command},
        {"+79000000004", DialResult::NoAnswer, "\r\nNO ANSWER\r\n", ModemState::Command},
        {"+79000000005", DialResult::NoDialtone, "\r\nNO DIALTONE\r\n", ModemState::Command},
        {"+79000000006", DialResult::Silence, "", ModemState::Command},
    };
    auto t = 0s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        sim.setDialResult(c.number, c.result);
        const std::string dial = std::string("ATDT") + c.number + "\r";
        ASSERT_EQ(dial.size(), 17u);
        EXPECT_EQ(send(dial, t), dial);  // echo only
        EXPECT_EQ(sim.modemState(), ModemState::Dialing);
        EXPECT_EQ(at(t + 1999ms), "");
        EXPECT_EQ(at(t + 2s), c.text);
        EXPECT_EQ(sim.modemState(), c.after);
        if (c.after == ModemState::Data) {
            sim.dropCarrier();
            EXPECT_EQ(at(t + 2s), "\r\nNO CARRIER\r\n");
        }
        t += 10s;
    }
    EXPECT_EQ(sim.dialledNumbers().size(), std::size(cases));
    EXPECT_EQ(sim.dialledNumbers().back(), "+79000000006");

    // A short number padded with NULs to the command's fixed length.
    sim.setDialResult("+7900", DialResult::Busy);
    send(std::string("ATDT+7900\0\0\0\0\0\0\0\r", 17), t);
    EXPECT_EQ(at(t + 2s), "\r\nBUSY\r\n");

    // A character while it dials gives the dial up: no result of the call follows.
    t += 10s;
    send("ATDT+79000000001\r", t);
    EXPECT_EQ(send("\r", t + 500ms), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(sim.modemState(), ModemState::Command);
    EXPECT_EQ(at(t + 3s), "");
    EXPECT_EQ(send("AT\r", t + 3s), "AT\r\r\nOK\r\n");
}

TEST_F(ModemClock, EscapeNeedsGuardTimesAroundThePluses) {
    send("ATDT+79001234567\r", 0s);
    ASSERT_EQ(at(2s), "\r\nCONNECT 9600\r\n");

    // Too soon after data: passed through, no escape.
    send(parameterRequest(1, 'N'), 3s);
    send("+++", 3s + 500ms);
    EXPECT_EQ(at(6s), "");
    EXPECT_EQ(sim.modemState(), ModemState::Data);

    // After a guard time of silence, but a byte follows within the guard time: cancelled.
    send("+++", 8s);
    send("x", 8s + 900ms);
    EXPECT_EQ(at(12s), "");

    // The program's hang-up: 2 s silence, "+++", 2 s, "ATH\r", 2 s.
    send("+++", 14s);
    EXPECT_EQ(at(14s + 999ms), "");
    EXPECT_EQ(at(15s), "\r\nOK\r\n");
    EXPECT_EQ(sim.modemState(), ModemState::OnlineCommand);
    EXPECT_EQ(send("ATH\r", 16s), "ATH\r\r\nOK\r\n");
    EXPECT_EQ(sim.modemState(), ModemState::Command);

    // Hung up: meter requests reach nobody, commands still work.
    EXPECT_EQ(send(parameterRequest(1, 'N') + "\rAT\r", 20s),
              parameterRequest(1, 'N') + "\rAT\r\r\nOK\r\n");
}

TEST_F(ModemClock, CarrierLossDropsRepliesInFlight) {
    sim.setReplyDelay(100ms);
    send("ATDT+79001234567\r", 0s);
    ASSERT_EQ(at(2s), "\r\nCONNECT 9600\r\n");
    EXPECT_EQ(send(parameterRequest(1, 'N'), 3s), "");
    sim.dropCarrier();
    EXPECT_EQ(at(3s + 10ms), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(at(4s), "");
    EXPECT_EQ(sim.modemState(), ModemState::Command);
}

TEST(SimModemLine, DialTalkToTheMeterAndHangUp) {
    SimPty line({.meters = {SimPty::defaultMeter()}, .modem = true});
    line.sim().setDialDelay(30ms);
    line.sim().setGuardTime(50ms);
    line.sim().setDialResult("+79009999999", DialResult::Busy);
    line.sim().setDialResult("+79008888888", DialResult::Silence);
    RawLine client(line.path());

    EXPECT_EQ(client.ask("AT\r", 9), "AT\r\r\nOK\r\n");

    client.write("ATDT+79009999999\r");
    EXPECT_EQ(client.readUntil("BUSY\r\n"), "ATDT+79009999999\r\r\nBUSY\r\n");

    // A silent dial: the next command's answer comes with nothing ahead of it.
    client.write("ATDT+79008888888\r");
    EXPECT_EQ(client.read(17), "ATDT+79008888888\r");
    std::this_thread::sleep_for(60ms);  // past the dial delay
    EXPECT_EQ(client.ask("AT\r", 9), "AT\r\r\nOK\r\n");

    client.write("ATDT+79001234567\r");
    EXPECT_EQ(client.readUntil("CONNECT 9600\r\n"), "ATDT+79001234567\r\r\nCONNECT 9600\r\n");
    EXPECT_EQ(client.ask(parameterRequest(1, 'N'), 9), replyFrame(1, "   12345"));
    line.sim().setEcho(true);  // the adapter at the meter's site
    EXPECT_EQ(client.ask(parameterRequest(1, '7'), 12),
              parameterRequest(1, '7') + replyFrame(1, "      50"));

    std::this_thread::sleep_for(60ms);
    client.write("+++");
    EXPECT_EQ(client.readUntil("OK\r\n"), "+++\r\nOK\r\n");  // echoed by the adapter
    EXPECT_EQ(client.ask("ATH\r", 10), "ATH\r\r\nOK\r\n");
    EXPECT_EQ(line.sim().modemState(), ModemState::Command);

    const std::string received = line.sim().received();
    EXPECT_NE(received.find("+++ATH\r"), std::string::npos);
    EXPECT_EQ(line.sim().dialledNumbers(),
              (std::vector<std::string>{"+79009999999", "+79008888888", "+79001234567"}));
    EXPECT_EQ(line.sim().requests().size(), 2u);
}

TEST(SimModemLine, CarrierLossReachesTheProgram) {
    SimPty line({.meters = {SimPty::defaultMeter()}, .modem = true});
    line.sim().setDialDelay(10ms);
    RawLine client(line.path());
    client.write("ATDT+79001234567\r");
    ASSERT_NE(client.readUntil("CONNECT 9600\r\n").find("CONNECT"), std::string::npos);
    line.sim().dropCarrier();
    EXPECT_EQ(client.readUntil("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(line.sim().modemState(), ModemState::Command);
}
