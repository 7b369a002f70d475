// Modem-line and line-error events through the Linux device layer on a pseudo-terminal, with the
// lines and counters coming from a test source (pseudo-terminals have neither).
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <mutex>

#include "SerialTestUtil.h"
#include "platform/CommApiLinux.h"
#include "serial/BCPort.h"

namespace dkf::test {
namespace {

// Holds one set of line bits and counters whatever descriptor is passed. The lock is needed
// because the test changes them while the open port's event thread reads them.
class TestLines final : public LineStatusSource {
public:
    int GetModemLines(int, int& bits) override {
        std::lock_guard<std::mutex> lock(mutex_);
        bits = bits_;
        return 0;
    }
    int SetModemLines(int, int bits, bool on) override {
        std::lock_guard<std::mutex> lock(mutex_);
        bits_ = on ? (bits_ | bits) : (bits_ & ~bits);
        return 0;
    }
    int GetCounters(int, LineCounters& c) override {
        std::lock_guard<std::mutex> lock(mutex_);
        c = counters_;
        return 0;
    }
    // Off is applied last, so a bit given in both arguments ends up off.
    void Lines(int on, int off) {
        std::lock_guard<std::mutex> lock(mutex_);
        bits_ = (bits_ | on) & ~off;
    }
    // Runs f under the lock, so several increments become visible as one change. f must not call
    // back into this object, or it would deadlock on the mutex.
    template <typename F>
    void Counters(F f) {
        std::lock_guard<std::mutex> lock(mutex_);
        f(counters_);
    }
    int Bits() {
        std::lock_guard<std::mutex> lock(mutex_);
        return bits_;
    }

private:
    std::mutex mutex_;
    int bits_ = 0;
    LineCounters counters_;
};

class LineEvents : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(line.master.Valid());
        port.SetPort(line.path);
        port.OnCTSChange = [this](TObject*, bool on) { log.push_back(on ? "cts on" : "cts off"); };
        port.OnDSRChange = [this](TObject*, bool on) { log.push_back(on ? "dsr on" : "dsr off"); };
        port.OnRLSDChange = [this](TObject*, bool on) {
            log.push_back(on ? "rlsd on" : "rlsd off");
        };
        port.OnRing = [this](TObject*) { log.push_back("ring"); };
        // The words follow this fixed order, not the order in which the counters moved.
        port.OnError = [this](TObject*, TComErrors e) {
            std::string s = "error";
            if (e.Contains(ceFrame)) s += " frame";
            if (e.Contains(ceRxParity)) s += " parity";
            if (e.Contains(ceOverrun)) s += " overrun";
            log.push_back(s);
        };
        port.OnRxChar = [this](TObject*, Integer) { log.push_back("rx"); };
    }
    // Waits for at least n entries; surplus ones show up when the test compares the whole log. The
    // log needs no lock because the handlers run on this thread while it pumps.
    bool Logged(std::size_t n) {
        return PumpUntil(pump.loop, [&] { return log.size() >= n; });
    }

    // The order matters: the port refers to the loop and the device layer, so both are built
    // before it and destroyed after it.
    ScopedHeadlessLoop pump;
    PtyPair line;
    std::shared_ptr<TestLines> lines = std::make_shared<TestLines>();
    LinuxCommApi api{lines};
    TBComPort port{nullptr, api, pump.loop};
    std::vector<std::string> log;
};

TEST_F(LineEvents, ModemLineChangesAndRing) {
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(lines->Bits() & (TIOCM_DTR | TIOCM_RTS), TIOCM_DTR | TIOCM_RTS);  // on while open
    // Each step waits for its entry before the next change. CTS going on and off again between two
    // looks at the lines could otherwise pass unnoticed.
    lines->Lines(TIOCM_CTS, 0);
    ASSERT_TRUE(Logged(1));
    // Two lines change in one step, which adds two entries: 1 + 2 = 3. DSR is reported before
    // RLSD.
    lines->Lines(TIOCM_DSR | TIOCM_CAR, 0);
    ASSERT_TRUE(Logged(3));
    lines->Lines(0, TIOCM_CTS);
    ASSERT_TRUE(Logged(4));
    lines->Counters([](LineCounters& c) { c.rng++; });
    ASSERT_TRUE(Logged(5));
    EXPECT_EQ(log, (std::vector<std::string>{"cts on", "dsr on", "rlsd on", "cts off", "ring"}));
    // CTS went off again and the ring moved only a counter, so DSR and carrier remain.
    EXPECT_TRUE(port.Signals() == (TComSignals{csDSR, csRLSD}));

    port.SetDTR(false);
    EXPECT_EQ(lines->Bits() & TIOCM_DTR, 0);
    // Back on first, so that the check after Close shows Close itself dropping both lines.
    port.SetDTR(true);
    EXPECT_TRUE(port.Close());
    EXPECT_EQ(lines->Bits() & (TIOCM_DTR | TIOCM_RTS), 0);  // dropped by Close
}

TEST_F(LineEvents, LineErrorsWithoutParityDropTheParityError) {
    ASSERT_TRUE(port.Open());
    lines->Counters([](LineCounters& c) {
        c.frame++;
        c.parity++;
        c.overrun++;
    });
    ASSERT_TRUE(Logged(1));
    lines->Counters([](LineCounters& c) { c.parity++; });  // alone: no OnError at all
    // The CTS change is a marker: an error report for the earlier parity count would have to come
    // before it in the log.
    lines->Lines(TIOCM_CTS, 0);
    ASSERT_TRUE(Logged(2));
    EXPECT_EQ(log, (std::vector<std::string>{"error frame overrun", "cts on"}));
    port.Close();

    // The counters keep their values over the reopen, and only growth counts: parity goes from 2
    // to 3, while frame and overrun stay at 1 and are not reported. CTS, still on, is no change
    // either.
    log.clear();
    port.SetParity(paEven);
    ASSERT_TRUE(port.Open());
    lines->Counters([](LineCounters& c) { c.parity++; });
    ASSERT_TRUE(Logged(1));
    EXPECT_EQ(log, std::vector<std::string>{"error parity"});
}

TEST_F(LineEvents, ErrorIsDeliveredBeforeTheCharactersOfTheSameWait) {
    ASSERT_TRUE(port.Open());
    // The counter moves before the byte arrives: no wait can report the byte without it.
    lines->Counters([](LineCounters& c) { c.frame++; });
    line.Send("x");
    // Asserted, not just expected, because the log is indexed below.
    ASSERT_TRUE(Logged(2));
    EXPECT_EQ(log[0], "error frame");
    EXPECT_EQ(log[1], "rx");
}

TEST_F(LineEvents, ErrorsReadByInBufCountAreGoneForTheEvent) {
    port.OnRxChar = nullptr;
    ASSERT_TRUE(port.Open());
    // Whether or not the thread saw the error first, the count takes the error flags and the
    // error event finds nothing left.
    lines->Counters([](LineCounters& c) { c.overrun++; });
    port.InBufCount();
    lines->Lines(TIOCM_CTS, 0);
    ASSERT_TRUE(Logged(1));
    // Gives a late error event time to reach the log before it is compared.
    for (int i = 0; i < 5; ++i) pump.loop.WaitMessage();
    EXPECT_EQ(log, std::vector<std::string>{"cts on"});
}

}  // namespace
}  // namespace dkf::test
