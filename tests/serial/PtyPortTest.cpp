// The component on real pseudo-terminals through the Linux device layer.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "SerialTestUtil.h"
#include "serial/BCPort.h"

namespace dkf::test {
namespace {

using namespace std::chrono_literals;

class PtyPort : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(line.master.Valid());
        port.SetPort(line.path);
        ASSERT_TRUE(port.Open());
    }
    bool Arrived(Integer n) {
        return WaitFor([&] { return port.InBufCount() >= n; });
    }

    ScopedHeadlessLoop pump;
    PtyPair line;
    TBComPort port{nullptr, pump.loop};
};

TEST_F(PtyPort, OpenCloseAndASecondOpenerIsRefused) {
    EXPECT_TRUE(port.Connected());
    TBComPort second(nullptr, pump.loop);
    second.SetPort(line.path);
    EXPECT_EQ(MessageOf([&] { second.Open(); }), "Порт занят другой программой");
    EXPECT_FALSE(second.Connected());
    EXPECT_TRUE(port.Close());
    EXPECT_TRUE(second.Open());  // free again once closed
    EXPECT_TRUE(second.Close());
}

TEST_F(PtyPort, MissingDeviceAndNoPermission) {
    TBComPort other(nullptr, pump.loop);
    other.SetPort("ttyDKFnonexistent9");
    EXPECT_EQ(MessageOf([&] { other.Open(); }), "Попытка открыть несуществующий COM-порт");
    EXPECT_FALSE(other.Connected());

    // An unprivileged child may not open the device. Mode 0660 owned by root and dialout: the
    // text names the device and its group. Mode 0600: joining a group would not help, so the
    // text says the mode forbids it and how to change it.
    port.Close();
    const group* dialout = getgrnam("dialout");
    std::string groupName = "root";
    if (dialout) {
        groupName = dialout->gr_name;
        ASSERT_EQ(chown(line.path.c_str(), 0, dialout->gr_gid), 0);
    } else {
        ASSERT_EQ(chown(line.path.c_str(), 0, 0), 0);
    }
    const auto textOfChild = [&] {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            std::string text;
            if (setgid(65534) == 0 && setuid(65534) == 0) {
                TBComPort p(nullptr, pump.loop);
                p.SetPort(line.path);
                text = MessageOf([&] { p.Open(); });
            }
            [[maybe_unused]] auto n = write(fds[1], text.data(), text.size());
            _exit(0);
        }
        close(fds[1]);
        std::string text;
        char buf[1024];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, n);
        close(fds[0]);
        waitpid(child, nullptr, 0);
        return text;
    };
    ASSERT_EQ(chmod(line.path.c_str(), 0660), 0);
    std::string text = textOfChild();
    EXPECT_NE(text.find("Нет прав на доступ к порту " + line.path), std::string::npos) << text;
    EXPECT_NE(text.find("в группу " + groupName + ","), std::string::npos) << text;

    ASSERT_EQ(chmod(line.path.c_str(), 0600), 0);
    text = textOfChild();
    EXPECT_NE(text.find("Нет прав на доступ к порту " + line.path), std::string::npos) << text;
    EXPECT_EQ(text.find("в группу"), std::string::npos) << text;
    EXPECT_NE(text.find("правилом udev"), std::string::npos) << text;
}

// A regular file, a directory and /dev/null are refused as what they are.
TEST_F(PtyPort, WhatIsNoSerialDeviceIsNamedSo) {
    char fileName[] = "/tmp/dkf-port-file-XXXXXX";
    const int fd = mkstemp(fileName);
    ASSERT_GE(fd, 0);
    close(fd);
    char dirName[] = "/tmp/dkf-port-dir-XXXXXX";
    ASSERT_NE(mkdtemp(dirName), nullptr);
    for (const std::string& path : {std::string(fileName), std::string(dirName),
                                   std::string("/dev/null")}) {
        TBComPort other(nullptr, pump.loop);
        other.SetPort(path);
        EXPECT_EQ(MessageOf([&] { other.Open(); }), path + " не последовательный порт: выберите "
                                                          "порт из списка (ttyS*, ttyUSB*, "
                                                          "ttyACM*)");
        EXPECT_FALSE(other.Connected());
    }
    unlink(fileName);
    rmdir(dirName);
}

TEST_F(PtyPort, ReadReturnsAtOnceWithWhatHasArrived) {
    char buf[10];
    EXPECT_EQ(port.Read(buf, 10), 0);  // nothing there: at once
    line.Send("abc");
    ASSERT_TRUE(Arrived(3));
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(port.Read(buf, 10), 3);
    EXPECT_EQ(std::string(buf, 10), "abc#######");
    EXPECT_EQ(port.InBufCount(), 0);

    line.Send("12345");
    ASSERT_TRUE(Arrived(5));
    std::string s;
    EXPECT_EQ(port.ReadStr(s, 8), 5);
    EXPECT_EQ(s, "12345");
    EXPECT_EQ(port.ReadStr(s, 0), 0);
    EXPECT_EQ(s, "");
}

TEST_F(PtyPort, WritesReachTheLineAndTheTraceSeesBothWays) {
    std::string sent, received;
    port.SetTraceHook([&](bool out, const Byte* d, std::size_t n) {
        (out ? sent : received).append(reinterpret_cast<const char*>(d), n);
    });
    EXPECT_EQ(port.Write("\x81\xF5"
                         "0001",
                         6),
              6);
    EXPECT_EQ(port.WriteStr("AT\r"), 3);
    EXPECT_EQ(port.WriteStr(""), 0);
    EXPECT_EQ(line.Receive(9),
              "\x81\xF5"
              "0001AT\r");
    EXPECT_EQ(sent,
              "\x81\xF5"
              "0001AT\r");
    line.Send("OK");
    ASSERT_TRUE(Arrived(2));
    char buf[4];
    port.Read(buf, 4);
    EXPECT_EQ(received, "OK");
    EXPECT_EQ(port.OutBufCount(), 0);
}

TEST_F(PtyPort, WriteCutOffByItsTimeoutReturnsTheSmallerCount) {
    // Nobody reads the master: the pseudo-terminal takes some KiB, then no more.
    port.Timeouts()->SetWriteTotalM(0);
    port.Timeouts()->SetWriteTotalC(300);
    const std::string big(256 * 1024, 'x');
    const Integer n = port.Write(big.data(), static_cast<Integer>(big.size()));
    EXPECT_GT(n, 0);
    EXPECT_LT(n, static_cast<Integer>(big.size()));
}

TEST_F(PtyPort, PurgeEmptiesTheReceiveQueue) {
    line.Send("garbage");
    ASSERT_TRUE(Arrived(7));
    port.ClearBuffer(false, true);
    EXPECT_EQ(port.InBufCount(), 7);  // output only: the input stays
    port.ClearBuffer(true, false);
    EXPECT_EQ(port.InBufCount(), 0);
    port.ClearBuffer(true, true);
}

TEST_F(PtyPort, UnpluggedLineFailsReadsAndWritesAndStillCloses) {
    line.master.Reset();  // the far end is gone
    char buf[8];
    EXPECT_EQ(MessageOf([&] { port.Read(buf, 8); }), "Ошибка чтения из порта");
    EXPECT_EQ(MessageOf([&] { port.Write("x", 1); }), "Ошибка записи в порт");
    EXPECT_EQ(MessageOf([&] { port.Read(buf, 8); }), "Ошибка чтения из порта");
    // Lines and purges of a device that is gone do not keep the port from closing.
    EXPECT_TRUE(port.Close());
    EXPECT_FALSE(port.Connected());
}

TEST_F(PtyPort, ClosedPortCallsFailWithTheirTexts) {
    port.Close();
    char buf[4];
    EXPECT_EQ(MessageOf([&] { port.Read(buf, 4); }), "Ошибка чтения из порта");
    EXPECT_EQ(MessageOf([&] { port.Write(buf, 4); }), "Ошибка записи в порт");
    EXPECT_EQ(MessageOf([&] { port.InBufCount(); }), "Ошибка функции ClearCommError");
    EXPECT_EQ(MessageOf([&] { port.OutBufCount(); }), "Ошибка функции ClearCommError");
    EXPECT_EQ(MessageOf([&] { port.ClearBuffer(true, true); }), "Ошибка функции PurgeComm");
    EXPECT_EQ(MessageOf([&] { port.AbortAllAsync(); }), "Ошибка функции PurgeComm");
    EXPECT_EQ(MessageOf([&] { port.Signals(); }), "Ошибка функции GetCommModemStatus");
    EXPECT_EQ(MessageOf([&] { port.SetDTR(true); }), "Ошибка функции EscapeCommFunction");
    EXPECT_EQ(port.WriteStr(""), 0);  // touches no device
}

TEST_F(PtyPort, AsyncRecords) {
    const std::string kBad = "Недопустимый параметр Async";
    PAsync none = nullptr;
    char buf[4];
    std::string s;
    EXPECT_EQ(MessageOf([&] { port.WriteAsync(buf, 4, none); }), kBad);
    EXPECT_EQ(MessageOf([&] { port.ReadAsync(buf, 4, none); }), kBad);
    EXPECT_EQ(MessageOf([&] { port.WaitForAsync(none); }), kBad);
    EXPECT_EQ(MessageOf([&] { port.IsAsyncCompleted(none); }), kBad);
    EXPECT_EQ(MessageOf([&] { port.WriteStrAsync("x", none); }), kBad);
    EXPECT_EQ(MessageOf([&] { port.ReadStrAsync(s, 2, none); }), kBad);

    PAsync a = nullptr;
    InitAsync(a);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(port.WaitForAsync(a), 0);  // nothing started: returns at once
    char data[] = "hello";
    EXPECT_EQ(port.WriteAsync(data, 5, a), 5);
    std::memcpy(data, "XXXXX", 5);  // the record sent its own copy
    EXPECT_TRUE(port.IsAsyncCompleted(a));
    EXPECT_EQ(port.WaitForAsync(a), 5);
    EXPECT_EQ(line.Receive(5), "hello");
    DoneAsync(a);
    EXPECT_EQ(a, nullptr);
    DoneAsync(a);  // again: nothing
}

TEST_F(PtyPort, CloseEndsTheThreadPromptlyAndEmptiesTheQueues) {
    line.Send("pending bytes nobody read");
    ASSERT_TRUE(Arrived(25));
    EXPECT_TRUE(port.Close());
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(port.InBufCount(), 0);
}

TEST_F(PtyPort, DeliveryWhileOpenReachesOnRxCharOnTheMainThread) {
    Integer seen = 0;
    port.OnRxChar = [&](TObject* sender, Integer n) {
        EXPECT_EQ(sender, &port);
        seen += n;
    };
    line.Send("0123456789");
    EXPECT_TRUE(PumpUntil(pump.loop, [&] { return seen >= 10; }));
}

TEST_F(PtyPort, TransmitEmptyAndEightyPercentFull) {
    int txEmpty = 0, full = 0;
    port.OnTxEmpty = [&](TObject*) { ++txEmpty; };
    port.OnRx80Full = [&](TObject*) { ++full; };
    port.SetInBufSize(100);  // the 80% mark is then 80 bytes
    port.WriteStr("ping");
    EXPECT_TRUE(PumpUntil(pump.loop, [&] { return txEmpty == 1; }));
    line.Send(std::string(79, 'a'));
    ASSERT_TRUE(Arrived(79));
    line.Send("b");
    EXPECT_TRUE(PumpUntil(pump.loop, [&] { return full == 1; }));
    line.Send("c");  // already above the mark: no second report
    ASSERT_TRUE(Arrived(81));
    for (int i = 0; i < 5; ++i) pump.loop.WaitMessage();
    EXPECT_EQ(full, 1);
}

TEST_F(PtyPort, TransmitEmptyReachesAHandlerAttachedWhileOpen) {
    // Opened with no handler: the event thread is told nobody acts on transmit-empty.
    port.WriteStr("one");
    int txEmpty = 0;
    port.OnTxEmpty = [&](TObject*) { ++txEmpty; };
    for (int i = 0; i < 3; ++i) pump.loop.WaitMessage();
    EXPECT_EQ(txEmpty, 0);  // the write before the handler came is not reported to it
    port.WriteStr("two");
    EXPECT_TRUE(PumpUntil(pump.loop, [&] { return txEmpty == 1; }));
    port.OnTxEmpty = nullptr;
    port.WriteStr("three");
    line.Send("x");
    ASSERT_TRUE(Arrived(1));
    for (int i = 0; i < 3; ++i) pump.loop.WaitMessage();
    EXPECT_EQ(txEmpty, 1);
}

// The device layer itself: an event nobody acts on does not complete a wait alone, comes with
// the next one that does, and is forgotten when someone starts acting on it.
TEST(QuietEvents, WaitForTheNextEventAndAreForgottenOnceHandled) {
    PtyPair line;
    CommApi& api = CommDevice();
    const HANDLE h = api.CreateFile(line.path);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    OVERLAPPED ov{};
    ov.hEvent = api.CreateEvent(1, 0);
    DWORD mask = 0, done = 0;
    auto startWait = [&] {
        mask = 0;
        return api.WaitCommEvent(h, &mask, &ov) ? ERROR_SUCCESS : api.GetLastError();
    };
    ASSERT_TRUE(api.SetCommMask(h, EV_RXCHAR | EV_TXEMPTY));
    ASSERT_TRUE(api.SetCommQuietMask(h, EV_TXEMPTY));

    ASSERT_EQ(startWait(), ERROR_IO_PENDING);
    ASSERT_TRUE(api.WriteFile(h, "ping", 4, &done, nullptr));
    EXPECT_EQ(api.WaitForSingleObject(ov.hEvent, 100), WAIT_TIMEOUT);
    line.Send("x");
    ASSERT_EQ(api.WaitForSingleObject(ov.hEvent, 2000), WAIT_OBJECT_0);
    EXPECT_EQ(mask, DWORD{EV_RXCHAR | EV_TXEMPTY});

    // Recorded while quiet, then handled: not reported.
    ASSERT_TRUE(api.WriteFile(h, "ping", 4, &done, nullptr));
    ASSERT_TRUE(api.SetCommQuietMask(h, 0));
    ASSERT_EQ(startWait(), ERROR_IO_PENDING);
    EXPECT_EQ(api.WaitForSingleObject(ov.hEvent, 100), WAIT_TIMEOUT);
    // Handled: a write completes the wait by itself.
    ASSERT_TRUE(api.WriteFile(h, "ping", 4, &done, nullptr));
    ASSERT_EQ(api.WaitForSingleObject(ov.hEvent, 2000), WAIT_OBJECT_0);
    EXPECT_EQ(mask, DWORD{EV_TXEMPTY});

    api.CloseHandle(ov.hEvent);
    api.CloseHandle(h);
}

// While every receive event is quiet (the port's owner reads by itself), arrivals do not end a
// wait; when they stop being quiet, a waiter already asleep is woken by the next arrival after a
// queue read empty, and at once by bytes left unread.
TEST(QuietEvents, ArrivalsWakeNobodyWhileTheOwnerReadsByItself) {
    PtyPair line;
    CommApi& api = CommDevice();
    const HANDLE h = api.CreateFile(line.path);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    COMMTIMEOUTS immediate{MAXDWORD, 0, 0, 0, 0};
    ASSERT_TRUE(api.SetCommTimeouts(h, immediate));
    OVERLAPPED ov{};
    ov.hEvent = api.CreateEvent(1, 0);
    DWORD mask = 0, done = 0;
    char buf[8];
    ASSERT_TRUE(api.SetCommMask(h, EV_RXCHAR));
    // The wait is driven by a thread asleep in it, as the port's event thread is. Whether it
    // ended within two seconds of `meanwhile` (at once, when it works).
    auto endsAfter = [&](const std::function<void()>& meanwhile) {
        mask = 0;
        EXPECT_FALSE(api.WaitCommEvent(h, &mask, &ov));
        std::promise<void> ended;
        auto endedSoon = ended.get_future();
        std::thread waiter([&] {
            api.WaitForSingleObject(ov.hEvent, INFINITE);
            ended.set_value();
        });
        meanwhile();
        const bool soon = endedSoon.wait_for(2s) == std::future_status::ready;
        api.SetCommMask(h, EV_RXCHAR);  // ends a wait still pending
        waiter.join();
        return soon;
    };

    ASSERT_TRUE(api.SetCommQuietMask(h, EV_RXCHAR));
    mask = 0;
    ASSERT_FALSE(api.WaitCommEvent(h, &mask, &ov));
    line.Send("ab");
    EXPECT_EQ(api.WaitForSingleObject(ov.hEvent, 100), WAIT_TIMEOUT);
    ASSERT_TRUE(api.ReadFile(h, buf, sizeof buf, &done, nullptr));
    EXPECT_EQ(done, 2u);
    api.SetCommMask(h, EV_RXCHAR);  // ends the pending wait

    // Read empty, then no longer quiet: the next byte wakes the sleeping waiter.
    EXPECT_TRUE(endsAfter([&] {
        std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(api.SetCommQuietMask(h, 0));
        std::this_thread::sleep_for(50ms);
        line.Send("c");
    }));
    EXPECT_EQ(mask, DWORD{EV_RXCHAR});
    ASSERT_TRUE(api.ReadFile(h, buf, sizeof buf, &done, nullptr));

    // Bytes left unread while quiet are news once it ends.
    ASSERT_TRUE(api.SetCommQuietMask(h, EV_RXCHAR));
    EXPECT_TRUE(endsAfter([&] {
        line.Send("de");
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(api.SetCommQuietMask(h, 0));
    }));
    EXPECT_EQ(mask, DWORD{EV_RXCHAR});

    api.CloseHandle(ov.hEvent);
    api.CloseHandle(h);
}

}  // namespace
}  // namespace dkf::test
