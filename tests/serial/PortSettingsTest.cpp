// Settings, opening and closing of TBComPort against the recording device layer.
#include <gtest/gtest.h>

#include <algorithm>

#include "FakeCommApi.h"
#include "SerialTestUtil.h"
#include "serial/BCPort.h"

namespace dkf::test {
namespace {

using Calls = std::vector<std::string>;

// Each test gets its own port, never opened yet, on a recording device and a headless loop. Most
// tests act, then compare the exact device calls made between Mark() and Since().
class PortSettings : public ::testing::Test {
protected:
    // Device calls since the last Mark(), without the event thread's waits.
    Calls Since() {
        Calls out;
        auto all = fake.DeviceCalls();
        // The waits are issued by the event thread at moments the test doesn't control, so leaving
        // them in would make exact comparisons depend on timing.
        for (std::size_t i = mark_; i < all.size(); ++i) {
            if (all[i] != "WaitCommEvent") out.push_back(all[i]);
        }
        return out;
    }
    void Mark() {
        // Open() starts the event thread, which issues its first wait on its own. Waiting for it
        // here keeps start-up calls before the mark. The result is ignored, so Mark() also serves
        // after Close(), when no thread is waiting.
        fake.WaitForPendingWait();
        mark_ = fake.DeviceCalls().size();
    }
    // Scans the whole log regardless of Mark(), and the latest match wins: after a Close(),
    // SetCommMask would give 0 instead of the mask set by Open(). A name never called gives all
    // ones.
    std::uintptr_t LastArg(const std::string& name) {
        std::uintptr_t arg = ~std::uintptr_t{0};
        for (const auto& c : fake.Calls()) {
            if (c.name == name) arg = c.arg;
        }
        return arg;
    }

    // Order matters: the port holds on to the loop and the device and closes itself when
    // destroyed, so it must be declared last to be destroyed first.
    ScopedHeadlessLoop pump;
    FakeCommApi fake;
    TBComPort port{nullptr, fake, pump.loop};
    // Index into the unfiltered DeviceCalls(), so Since() has to filter after slicing, not before.
    std::size_t mark_ = 0;
};

TEST_F(PortSettings, OpenConfiguresInOrderWithTheProgramsSettings) {
    EXPECT_TRUE(port.Open());
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(fake.lastPath, "/dev/COM2");
    // The last expected call comes from the event thread, so the list is complete only once that
    // wait is pending.
    fake.WaitForPendingWait();
    const Calls expected = {"CreateFile",      "SetupComm",   "SetCommState",
                            "SetCommTimeouts", "SetCommMask", "WaitCommEvent"};
    EXPECT_EQ(fake.DeviceCalls(), expected);
    EXPECT_EQ(LastArg("SetCommMask"), 0x05BDu);
    EXPECT_EQ(fake.LastQueues(), (std::pair<DWORD, DWORD>{2048, 2048}));

    const DCB d = fake.LastDcb();
    EXPECT_EQ(d.DCBlength, 28u);
    EXPECT_EQ(d.BaudRate, 9600u);
    EXPECT_EQ(d.Flags, 0x1011u);
    EXPECT_EQ(d.ByteSize, 8);
    EXPECT_EQ(d.Parity, 0);
    EXPECT_EQ(d.StopBits, 0);
    EXPECT_EQ(d.XonChar, 0x11);
    EXPECT_EQ(d.XoffChar, 0x13);
    EXPECT_EQ(d.XonLim + d.XoffLim + d.wReserved + d.wReserved1, 0);
    EXPECT_EQ(d.ErrorChar + d.EofChar + d.EvtChar, 0);

    const COMMTIMEOUTS t = fake.LastTimeouts();
    // An interval of all ones with both read totals zero is the Win32 way to make a read return at
    // once with whatever is queued.
    EXPECT_EQ(t.ReadIntervalTimeout, 0xFFFFFFFFu);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 0u);
    // Win32 allows a write multiplier * bytes + constant milliseconds, so 10 bytes get 100 * 10 +
    // 1000 = 2000 ms.
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 100u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 1000u);

    Mark();
    EXPECT_TRUE(port.Open());  // already open: nothing happens
    EXPECT_TRUE(Since().empty());
    EXPECT_TRUE(port.Close());
    EXPECT_FALSE(port.Connected());
    Mark();
    EXPECT_TRUE(port.Close());
    EXPECT_TRUE(Since().empty());
}

// A bare name gets the /dev/ prefix, while a full path goes through unchanged. The Close() in
// between is required because SetPort() raises on an open port.
TEST_F(PortSettings, DevicePathIsUnderDevUnlessAlreadyAPath) {
    port.SetPort("ttyUSB0");
    port.Open();
    EXPECT_EQ(fake.lastPath, "/dev/ttyUSB0");
    port.Close();
    port.SetPort("/dev/pts/7");
    port.Open();
    EXPECT_EQ(fake.lastPath, "/dev/pts/7");
}

TEST_F(PortSettings, DcbFollowsTheSettings) {
    struct Case {
        TBaudRate baud;
        TByteSize size;
        TParity parity;
        TStopBits stop;
        DWORD rate, flags;
        int byteSize, parityByte, stopByte;
    };
    // Any parity other than paNone adds bit 0x0002 to the flags, turning 0x1011 into 0x1013. Stop
    // bits are sent as codes, not counts: 0 for one, 1 for one and a half, 2 for two.
    const Case cases[] = {
        {br110, bs5, paNone, sb1_5, 110, 0x1011, 5, 0, 1},
        {br19200, bs7, paEven, sb2, 19200, 0x1013, 7, 2, 2},
        {br256000, bs8, paOdd, sb1, 256000, 0x1013, 8, 1, 0},
        {br14400, bs6, paSpace, sb1, 14400, 0x1013, 6, 4, 0},
        {br128000, bs8, paMark, sb1, 128000, 0x1013, 8, 3, 0},
    };
    port.Open();
    for (const auto& c : cases) {
        // Batching sends the four settings as one block, so the device never sees a half-changed
        // mix such as the new byte size with the previous case's stop bits.
        port.BeginUpdate();
        port.SetBaudRate(c.baud);
        port.SetByteSize(c.size);
        port.SetParity(c.parity);
        port.SetStopBits(c.stop);
        port.EndUpdate();
        const DCB d = fake.LastDcb();
        EXPECT_EQ(d.BaudRate, c.rate);
        EXPECT_EQ(d.Flags, c.flags) << c.rate;
        EXPECT_EQ(d.ByteSize, c.byteSize);
        EXPECT_EQ(d.Parity, c.parityByte);
        EXPECT_EQ(d.StopBits, c.stopByte);
    }
}

TEST_F(PortSettings, EachChangedSettingSendsOneSetCommStateAndAnEqualOneNothing) {
    port.Open();
    const std::vector<std::function<void()>> changes = {
        [&] { port.SetBaudRate(br19200); }, [&] { port.SetByteSize(bs7); },
        [&] { port.SetParity(paEven); }, [&] { port.SetStopBits(sb2); }};
    for (const auto& change : changes) {
        Mark();
        change();
        EXPECT_EQ(Since(), Calls{"SetCommState"});
        Mark();
        change();  // same value again
        EXPECT_TRUE(Since().empty());
    }
    Mark();
    // The object returned by Timeouts() is linked to its port, so a setter on it reaches the
    // device without a call on the port.
    port.Timeouts()->SetWriteTotalC(500);
    EXPECT_EQ(Since(), Calls{"SetCommTimeouts"});
    Mark();
    port.Timeouts()->SetWriteTotalC(500);
    // 2048 is the size the port starts with, so this counts as no change.
    port.SetInBufSize(2048);
    EXPECT_TRUE(Since().empty());
    port.SetInBufSize(4096);
    EXPECT_EQ(Since(), Calls{"SetupComm"});
}

TEST_F(PortSettings, UpdateBatchAppliesOnceAtEndInOrder) {
    port.Open();
    Mark();
    port.BeginUpdate();
    port.BeginUpdate();  // no nesting: one EndUpdate closes both
    port.SetBaudRate(br38400);
    port.SetParity(paEven);
    port.SetInBufSize(1024);
    port.Timeouts()->SetReadInterval(5);
    EXPECT_TRUE(Since().empty());
    port.EndUpdate();
    // The batch is applied by kind, not in the order the setters ran: queues first, then line
    // settings, then timeouts, as in Open(). Baud rate and parity share one SetCommState.
    EXPECT_EQ(Since(), (Calls{"SetupComm", "SetCommState", "SetCommTimeouts"}));
    EXPECT_EQ(fake.LastDcb().BaudRate, 38400u);
    EXPECT_EQ(fake.LastQueues().first, 1024u);

    Mark();
    port.EndUpdate();  // without BeginUpdate: applies everything again
    EXPECT_EQ(Since(), (Calls{"SetupComm", "SetCommState", "SetCommTimeouts"}));
    port.Close();
    Mark();
    port.EndUpdate();  // closed: nothing
    EXPECT_TRUE(Since().empty());
}

// Opening inside a batch still sets the event mask and starts the event thread, but the three
// configuration calls are held back, so the device keeps its previous settings until EndUpdate().
TEST_F(PortSettings, BatchOpenBeforeOpenAppliesNothingUntilEndUpdate) {
    port.BeginUpdate();
    port.Open();
    fake.WaitForPendingWait();
    EXPECT_EQ(fake.Count("SetupComm") + fake.Count("SetCommState") + fake.Count("SetCommTimeouts"),
              0);
    EXPECT_EQ(fake.Count("SetCommMask"), 1);
    port.EndUpdate();
    EXPECT_EQ(fake.Count("SetCommState"), 1);
}

TEST_F(PortSettings, QueueSizesComparedBeforeRoundingDown) {
    struct Case {
        Integer set, stored;
    };
    // Odd positive sizes lose one, so 2049 becomes 2048 and 1 becomes 0. The negative -3 is stored
    // as given.
    for (const Case c : {Case{2049, 2048}, Case{1, 0}, Case{-3, -3}, Case{4096, 4096}}) {
        port.SetInBufSize(c.set);
        port.SetOutBufSize(c.set);
        EXPECT_EQ(port.InBufSize(), c.stored) << c.set;
        EXPECT_EQ(port.OutBufSize(), c.stored) << c.set;
    }
    // Starts from the value that 2049 rounds to, so the SetupComm below can only come from
    // comparing the raw argument: 2049 differs from 2048 although the stored size ends up the
    // same.
    port.SetInBufSize(2048);
    port.Open();
    Mark();
    port.SetInBufSize(2049);  // differs before rounding: stored as 2048 and applied
    EXPECT_EQ(port.InBufSize(), 2048);
    EXPECT_EQ(Since(), Calls{"SetupComm"});
}

TEST_F(PortSettings, NegativeTimeoutsReachTheDeviceAsTheLargestValue) {
    // Negative values are replaced, not merely reinterpreted: a plain cast of -7 would give
    // 0xFFFFFFF9, but the device must receive 0xFFFFFFFF. Zero stays zero.
    TComTimeouts given;  // on its own: no port to re-apply to
    given.SetReadInterval(-1);
    given.SetReadTotalM(-7);
    given.SetReadTotalC(0);
    given.SetWriteTotalM(0);
    given.SetWriteTotalC(-1000);
    port.Open();
    TComTimeouts* own = port.Timeouts();
    Mark();
    port.SetTimeouts(given);
    EXPECT_EQ(port.Timeouts(), own);  // values copied into the port's own object
    // The property keeps the signed value; the conversion happens only on the way to the device.
    EXPECT_EQ(own->WriteTotalConstant(), -1000);
    EXPECT_EQ(Since(), Calls{"SetCommTimeouts"});
    const COMMTIMEOUTS t = fake.LastTimeouts();
    EXPECT_EQ(t.ReadIntervalTimeout, 0xFFFFFFFFu);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0xFFFFFFFFu);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 0u);
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 0xFFFFFFFFu);

    // Assigning into a port's object re-applies nothing on that port.
    Mark();
    TComTimeouts other;
    other.SetWriteTotalC(1);
    // Copies the values but leaves the target linked to its port. The device goes on using the
    // timeouts it was sent before.
    other.AssignTo(*own);
    EXPECT_EQ(own->WriteTotalConstant(), 1);
    EXPECT_EQ(own->ComPort(), &port);
    EXPECT_TRUE(Since().empty());
}

TEST_F(PortSettings, FrozenPropertiesWhileOpen) {
    const std::string kFrozen = "Нельзя менять свойство, пока порт открыт";
    // These values are set before opening so that the calls below can tell an equal value from a
    // changed one. SetPort() refuses both, while the other two setters raise only on a real
    // change.
    port.SetSyncMethod(smNone);
    port.SetCTPriority(tpLower);
    port.SetPort("COM5");
    EXPECT_EQ(port.Port(), "COM5");
    port.Open();
    EXPECT_EQ(MessageOf([&] { port.SetPort("COM5"); }), kFrozen);  // even the same name
    EXPECT_EQ(MessageOf([&] { port.SetPort("COM6"); }), kFrozen);
    EXPECT_EQ(port.Port(), "COM5");
    EXPECT_EQ(MessageOf([&] { port.SetSyncMethod(smNone); }), "(nothing raised)");
    EXPECT_EQ(MessageOf([&] { port.SetCTPriority(tpLower); }), "(nothing raised)");
    EXPECT_EQ(MessageOf([&] { port.SetSyncMethod(smThreadSync); }), kFrozen);
    EXPECT_EQ(MessageOf([&] { port.SetCTPriority(tpHigher); }), kFrozen);
    EXPECT_EQ(port.SyncMethod(), smNone);
    EXPECT_EQ(port.CTPriority(), tpLower);
}

// Each failure carries its text and the reason the front ends explain it by.
TEST_F(PortSettings, OpenFailures) {
    struct Case {
        DWORD error;
        std::string text;
        PortFault reason;
    };
    // ERROR_GEN_FAILURE and ERROR_TOO_MANY_OPEN_FILES give the same text and differ only in
    // Reason(), so callers can't tell failures apart by the message.
    const Case cases[] = {
        {ERROR_FILE_NOT_FOUND, "Попытка открыть несуществующий COM-порт", PortFault::NoSuchPort},
        {ERROR_ACCESS_DENIED, "Порт занят другой программой", PortFault::Busy},
        {ERROR_GEN_FAILURE, "Ошибка функции SetupComm", PortFault::Unknown},
        {ERROR_TOO_MANY_OPEN_FILES, "Ошибка функции SetupComm", PortFault::TooManyFiles},
        {ERROR_NO_PERMISSION,
         "Нет прав на доступ к порту /dev/COM2. Включите пользователя в группу dialout, "
         "которой принадлежит устройство (sudo usermod -aG dialout $USER), и войдите в систему "
         "заново",
         PortFault::NoPermission},
        {ERROR_NOT_SERIAL,
         "/dev/COM2 не последовательный порт: выберите порт из списка (ttyS*, ttyUSB*, ttyACM*)",
         PortFault::NotSerial},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fake.SetCreateError(c.error);
        try {
            port.Open();
            ADD_FAILURE() << "opened";
        } catch (const EComPort& e) {
            EXPECT_EQ(e.what(), c.text);
            EXPECT_EQ(e.Reason(), c.reason);
            EXPECT_EQ(e.Cause(), c.error);
        }
        EXPECT_FALSE(port.Connected());
        // An unopened device with a batch open: the same failure, never a half-open port.
        port.BeginUpdate();
        const std::string batched = MessageOf([&] { port.Open(); });
        port.EndUpdate();
        if (c.error == ERROR_GEN_FAILURE) {
            EXPECT_EQ(batched, c.text);
        }
        EXPECT_FALSE(port.Connected());
    }
    EXPECT_EQ(fake.Count("SetCommMask"), 0);  // no event thread was ever started
}

TEST_F(PortSettings, ConfigurationFailureDuringOpenClosesTheDevice) {
    struct Case {
        std::string call, text;
    };
    const Case cases[] = {{"SetupComm", "Ошибка функции SetupComm"},
                          {"SetCommState", "Ошибка функции SetCommState"},
                          {"SetCommTimeouts", "Ошибка функции SetCommTimeouts"}};
    for (const auto& c : cases) {
        fake.Fail(c.call);
        // The log runs across all cases, so the close is checked as an increase of one, not as a
        // total.
        const int closes = fake.Count("CloseHandle");
        EXPECT_EQ(MessageOf([&] { port.Open(); }), c.text);
        EXPECT_FALSE(port.Connected());
        EXPECT_EQ(port.Handle(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(fake.Count("CloseHandle"), closes + 1);
        fake.Fail(c.call, false);
    }
}

TEST_F(PortSettings, ConfigurationFailureWhileOpenKeepsValueAndPort) {
    port.Open();
    fake.Fail("SetCommState");
    EXPECT_EQ(MessageOf([&] { port.SetBaudRate(br4800); }), "Ошибка функции SetCommState");
    // The new value is stored before the device is asked and isn't rolled back, so after a failure
    // the property and the device can differ.
    EXPECT_EQ(port.BaudRate(), br4800);
    EXPECT_TRUE(port.Connected());
    // SetCommState is still failing too. The SetupComm text shows that applying stops at the first
    // failed step.
    fake.Fail("SetupComm");
    EXPECT_EQ(MessageOf([&] { port.EndUpdate(); }), "Ошибка функции SetupComm");
    EXPECT_TRUE(port.Connected());
}

TEST_F(PortSettings, CloseDropsLinesAbortsStopsThreadThenClosesHandle) {
    port.Open();
    Mark();
    port.Close();
    EXPECT_EQ(Since(), (Calls{"EscapeCommFunction", "EscapeCommFunction", "PurgeComm",
                              "SetCommMask", "PurgeComm", "CloseHandle"}));
    // Gathers arguments from the whole log, including the SetCommMask made by Open(), which is why
    // only the last five are compared.
    std::vector<std::uintptr_t> args;
    for (const auto& c : fake.Calls()) {
        if (c.name == "EscapeCommFunction" || c.name == "PurgeComm" || c.name == "SetCommMask") {
            args.push_back(c.arg);
        }
    }
    // CLRDTR, CLRRTS, abort both, mask cleared, both queues emptied.
    const std::vector<std::uintptr_t> tail = {6, 4, 3, 0, 0x0C};
    // Without this check, a short log would make args.end() - 5 point before the start of the
    // vector. That 5 must match the length of tail.
    ASSERT_GE(args.size(), tail.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), args.end() - 5));
    EXPECT_EQ(fake.OpenEvents(), 0);  // the thread's and the records' events are all closed
}

TEST_F(PortSettings, CloseStopsAtAFailedStepAndStaysOpen) {
    port.Open();
    fake.Fail("EscapeCommFunction");
    EXPECT_EQ(MessageOf([&] { port.Close(); }), "Ошибка функции EscapeCommFunction");
    EXPECT_TRUE(port.Connected());
    fake.Fail("EscapeCommFunction", false);
    // The line signals now succeed, so Close() gets one step further and fails at the purge. The
    // handle is still not closed, which lets the last attempt start over and finish.
    fake.Fail("PurgeComm");
    EXPECT_EQ(MessageOf([&] { port.Close(); }), "Ошибка функции PurgeComm");
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(fake.Count("CloseHandle"), 0);
    fake.Fail("PurgeComm", false);
    EXPECT_TRUE(port.Close());
    EXPECT_FALSE(port.Connected());
}

TEST_F(PortSettings, DestroyingAnOpenPortClosesIt) {
    {
        TBComPort local(nullptr, fake, pump.loop);
        local.Open();
        // DeviceCalls() isn't filtered here, so the event thread's first wait must be logged
        // before the log is cleared, or it could turn up in the expected list.
        fake.WaitForPendingWait();
        fake.ClearCalls();
    }
    const Calls expected = {"EscapeCommFunction", "EscapeCommFunction", "PurgeComm",
                            "SetCommMask",        "PurgeComm",          "CloseHandle"};
    EXPECT_EQ(fake.DeviceCalls(), expected);
}

// The read interval of -1 is what Open() sends to the device as 0xFFFFFFFF.
TEST(ComTimeouts, DefaultsAndStandaloneObjectApplyNothing) {
    TComTimeouts t;
    EXPECT_EQ(t.ComPort(), nullptr);
    EXPECT_EQ(t.ReadInterval(), -1);
    EXPECT_EQ(t.ReadTotalMultiplier(), 0);
    EXPECT_EQ(t.ReadTotalConstant(), 0);
    EXPECT_EQ(t.WriteTotalMultiplier(), 100);
    EXPECT_EQ(t.WriteTotalConstant(), 1000);
    t.SetReadTotalC(7);  // no linked port: only stored
    EXPECT_EQ(t.ReadTotalConstant(), 7);
}

}  // namespace
}  // namespace dkf::test
