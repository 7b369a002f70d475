// The event thread against the recording device layer: what each event leads to, delivery order,
// the three hand-over modes, and closing while a hand-over is pending.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "FakeCommApi.h"
#include "SerialTestUtil.h"
#include "serial/BCPort.h"
#include "serial/ComThread.h"

namespace dkf::test {
namespace {

class EventThread : public ::testing::Test {
protected:
    void Log(const std::string& s) {
        std::lock_guard<std::mutex> lock(mutex_);
        log_.push_back(s);
        threads_.push_back(std::this_thread::get_id());
    }
    std::vector<std::string> Logged() {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_;
    }
    std::size_t LogSize() { return Logged().size(); }
    // Fires events for the waiting thread and pumps until the next wait has started, then once
    // more: a delivery the thread handed over without waiting for it was queued before that
    // wait, so the whole delivery has run.
    void FireAndDeliver(DWORD events) {
        ASSERT_TRUE(fake.WaitForPendingWait());
        const int waits = fake.Count("WaitCommEvent");
        fake.Fire(events);
        ASSERT_TRUE(PumpUntil(pump.loop, [&] { return fake.Count("WaitCommEvent") > waits; }));
        pump.loop.ProcessMessages();
        ASSERT_TRUE(fake.WaitForPendingWait());
    }
    void AttachAll() {
        port.OnError = [this](TObject*, TComErrors e) { Log("error " + std::to_string(e.Bits())); };
        port.OnRxChar = [this](TObject*, Integer n) { Log("rx " + std::to_string(n)); };
        port.OnTxEmpty = [this](TObject*) { Log("txempty"); };
        port.OnRing = [this](TObject*) { Log("ring"); };
        port.OnCTSChange = [this](TObject*, bool on) { Log(on ? "cts on" : "cts off"); };
        port.OnDSRChange = [this](TObject*, bool on) { Log(on ? "dsr on" : "dsr off"); };
        port.OnRLSDChange = [this](TObject*, bool on) { Log(on ? "rlsd on" : "rlsd off"); };
        port.OnRx80Full = [this](TObject*) { Log("rx80full"); };
    }

    ScopedHeadlessLoop pump;
    FakeCommApi fake;
    TBComPort port{nullptr, fake, pump.loop};
    std::mutex mutex_;
    std::vector<std::string> log_;
    std::vector<std::thread::id> threads_;
};

TEST(ComThreadMask, EventSetMapsToDeviceBits) {
    EXPECT_EQ(EventsToInt({evRxChar, evTxEmpty, evRing, evCTS, evDSR, evRLSD, evError, evRx80Full}),
              0x05BDu);
    EXPECT_EQ(EventsToInt({evRing}), EV_RING);
    EXPECT_TRUE(
        IntToEvents(0x05BD | EV_BREAK | EV_RXFLAG) ==
        (TComEvents{evRxChar, evTxEmpty, evRing, evCTS, evDSR, evRLSD, evError, evRx80Full}));
    EXPECT_TRUE(IntToEvents(EV_ERR) == TComEvents{evError});
}

TEST_F(EventThread, WithoutHandlersOnlyRxCharAndErrorTouchTheDeviceOnTheMainThread) {
    port.Open();
    struct Case {
        DWORD event;
        int clearCommErrors;
    };
    const Case cases[] = {{EV_RXCHAR, 1}, {EV_ERR, 1},      {EV_TXEMPTY, 0},
                          {EV_RING, 0},   {EV_CTS, 0},      {EV_DSR, 0},
                          {EV_RLSD, 0},   {EV_RX80FULL, 0}, {EV_RXCHAR | EV_ERR, 2}};
    for (const auto& c : cases) {
        ASSERT_TRUE(fake.WaitForPendingWait());
        fake.ClearCalls();
        FireAndDeliver(c.event);
        int clears = 0;
        for (const auto& call : fake.Calls()) {
            if (call.name == "ClearCommError") {
                ++clears;
                EXPECT_EQ(call.thread, std::this_thread::get_id());
            }
            EXPECT_NE(call.name, "GetCommModemStatus");
        }
        EXPECT_EQ(clears, c.clearCommErrors) << std::hex << c.event;
    }
}

TEST_F(EventThread, OnlyADeliveryWithAHandlerHoldsTheThreadUntilTheMainThreadRanIt) {
    struct Case {
        DWORD event;
        bool attach;     // a handler for the event
        bool holds;      // the next wait starts only once the main thread has pumped
        int mainClears;  // ClearCommError calls on the main thread once it has pumped
    };
    const Case cases[] = {{EV_TXEMPTY, false, false, 0},
                          {EV_RXCHAR, false, false, 1},
                          {EV_ERR, false, false, 1},
                          {EV_TXEMPTY, true, true, 0},
                          {EV_RXCHAR, true, true, 1}};
    fake.SetInQueue(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.event << " handler " << c.attach);
        int handled = 0;
        port.OnTxEmpty = nullptr;
        port.OnRxChar = nullptr;
        if (c.attach) {
            port.OnTxEmpty = [&](TObject*) { ++handled; };
            port.OnRxChar = [&](TObject*, Integer) { ++handled; };
        }
        ASSERT_TRUE(port.Open());
        ASSERT_TRUE(fake.WaitForPendingWait());
        fake.ClearCalls();
        fake.Fire(c.event);
        // Without the main thread pumping, the thread goes back to waiting or it does not.
        EXPECT_EQ(WaitFor([&] { return fake.Count("WaitCommEvent") > 0; }, c.holds ? 300 : 5000),
                  !c.holds);
        ASSERT_TRUE(PumpUntil(pump.loop, [&] { return fake.Count("WaitCommEvent") > 0; }));
        pump.loop.ProcessMessages();
        int clears = 0;
        for (const auto& call : fake.Calls()) {
            if (call.name == "ClearCommError" && call.thread == std::this_thread::get_id()) ++clears;
        }
        EXPECT_EQ(clears, c.mainClears);
        EXPECT_EQ(handled, c.attach ? 1 : 0);
        EXPECT_TRUE(port.Close());
    }
}

TEST_F(EventThread, AFailedDeviceReadEndsTheThreadAlsoWhenTheThreadDidNotWaitForIt) {
    port.Open();  // no handlers: the received characters are handed over without waiting
    ASSERT_TRUE(fake.WaitForPendingWait());
    fake.Fail("ClearCommError");
    fake.Fire(EV_RXCHAR);
    // The thread ends: its closing steps clear the mask.
    ASSERT_TRUE(PumpUntil(pump.loop, [&] {
        for (const auto& c : fake.Calls()) {
            if (c.name == "SetCommMask" && c.arg == 0) return true;
        }
        return false;
    }));
    fake.Fail("ClearCommError", false);
    const int clears = fake.Count("ClearCommError");
    fake.Fire(EV_RXCHAR);  // nobody waits for line events any more
    for (int i = 0; i < 5; ++i) pump.loop.WaitMessage();
    EXPECT_EQ(fake.Count("ClearCommError"), clears);
    EXPECT_TRUE(port.Connected());
    EXPECT_TRUE(port.Close());
}

TEST_F(EventThread, HandlersRunInFixedOrderWithWhatTheDeviceReports) {
    AttachAll();
    port.SetParity(paEven);
    port.Open();
    fake.SetErrors(CE_FRAME | CE_RXPARITY);
    fake.SetInQueue(3);
    fake.SetModemStatus(MS_CTS_ON | MS_RLSD_ON);
    FireAndDeliver(0x05BD);
    const std::vector<std::string> expected = {
        "error " + std::to_string(TComErrors{ceFrame, ceRxParity}.Bits()),
        "rx 3",
        "txempty",
        "ring",
        "cts on",
        "dsr off",
        "rlsd on",
        "rx80full"};
    EXPECT_EQ(Logged(), expected);
    for (auto id : threads_) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(EventThread, ErrorAndRxCharAreDroppedWhenThereIsNothingToReport) {
    AttachAll();
    port.Open();  // parity none: a parity error alone is no error
    fake.SetErrors(CE_RXPARITY);
    fake.SetInQueue(0);
    FireAndDeliver(EV_ERR | EV_RXCHAR);
    EXPECT_TRUE(Logged().empty());
    fake.SetErrors(CE_RXPARITY | CE_OVERRUN | CE_BREAK);
    FireAndDeliver(EV_ERR);
    EXPECT_EQ(Logged(), std::vector<std::string>{
                            "error " + std::to_string(TComErrors{ceOverrun, ceBreak}.Bits())});
}

TEST_F(EventThread, CloseServesAPendingHandOverInsteadOfDeadlocking) {
    std::atomic<int> delivered{0};
    port.OnRing = [&](TObject*) { delivered++; };
    port.Open();
    ASSERT_TRUE(fake.WaitForPendingWait());
    fake.Fire(EV_RING);
    // The thread now waits for the main thread, which does not pump but closes the port.
    ASSERT_TRUE(WaitFor([&] { return fake.Count("GetOverlappedResult") > 0; }));
    EXPECT_TRUE(port.Close());
    EXPECT_EQ(delivered.load(), 1);  // still delivered: the port counted as open then
    EXPECT_FALSE(port.Connected());
}

TEST_F(EventThread, HandlerErrorEndsTheThreadButNotThePort) {
    port.OnRing = [](TObject*) { throw EComPort("handler failed"); };
    int rings = 0;
    port.Open();
    FakeCommApi& f = fake;
    ASSERT_TRUE(f.WaitForPendingWait());
    f.Fire(EV_RING);
    // The thread ends: its closing steps clear the mask.
    ASSERT_TRUE(PumpUntil(pump.loop, [&] {
        for (const auto& c : f.Calls()) {
            if (c.name == "SetCommMask" && c.arg == 0) return true;
        }
        return false;
    }));
    port.OnRing = [&](TObject*) { ++rings; };
    f.Fire(EV_RING);
    for (int i = 0; i < 5; ++i) pump.loop.WaitMessage();
    EXPECT_EQ(rings, 0);
    EXPECT_TRUE(port.Connected());
    EXPECT_TRUE(port.Close());
}

TEST_F(EventThread, WindowSyncDeliversEachEventAndShowsHandlerErrors) {
    port.SetSyncMethod(smWindowSync);
    AttachAll();
    port.OnTxEmpty = [](TObject*) { throw EComPort("Ошибка записи в порт"); };
    port.Open();
    fake.SetModemStatus(MS_RLSD_ON);
    FireAndDeliver(EV_RLSD);
    ASSERT_TRUE(PumpUntil(pump.loop, [&] { return LogSize() == 1; }));
    FireAndDeliver(EV_RING | EV_TXEMPTY);
    ASSERT_TRUE(PumpUntil(pump.loop, [&] { return LogSize() == 2; }));
    EXPECT_EQ(Logged(), (std::vector<std::string>{"rlsd on", "ring"}));
    EXPECT_EQ(pump.loop.ShownErrors(), std::vector<std::string>{"Ошибка записи в порт"});
    FireAndDeliver(EV_CTS);  // the thread went on
    ASSERT_TRUE(PumpUntil(pump.loop, [&] { return LogSize() == 3; }));
    for (auto id : threads_) EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_TRUE(port.Close());
}

TEST_F(EventThread, NoSyncRunsHandlersOnTheEventThread) {
    port.SetSyncMethod(smNone);
    AttachAll();
    port.Open();
    ASSERT_TRUE(fake.WaitForPendingWait());
    fake.Fire(EV_RING);
    ASSERT_TRUE(WaitFor([&] { return LogSize() == 1; }));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        EXPECT_NE(threads_[0], std::this_thread::get_id());
    }
    EXPECT_TRUE(port.Close());
}

}  // namespace
}  // namespace dkf::test
