// Opening and closing the meter line from the window's port group: direct, through a modem link
// that is up, by dialing a phone book entry; the modem's answers, the hang-up, and ports that
// cannot be opened.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/HeadlessForm.h"
#include "app/Unit1.h"
#include "link/Connect.h"
#include "meter/Modem.h"
#include "platform/Clock.h"
#include "platform/CommApi.h"
#include "platform/EventLoop.h"
#include "support/SimPty.h"

namespace dkf {
namespace {

using namespace std::chrono_literals;
using dkfsim::DialResult;

// The Linux device layer, with the modem-line switches recorded (a pty has no modem lines).
class LineRecorder final : public CommApi {
public:
    explicit LineRecorder(CommApi& real) : real_(real) {}
    std::vector<DWORD> Escapes() {
        std::lock_guard<std::mutex> lock(mu_);
        return escapes_;
    }

    HANDLE CreateFile(const std::string& p) override { return real_.CreateFile(p); }
    BOOL CloseHandle(HANDLE h) override { return real_.CloseHandle(h); }
    BOOL SetupComm(HANDLE h, DWORD i, DWORD o) override { return real_.SetupComm(h, i, o); }
    BOOL SetCommState(HANDLE h, const DCB& d) override { return real_.SetCommState(h, d); }
    BOOL SetCommTimeouts(HANDLE h, const COMMTIMEOUTS& t) override {
        return real_.SetCommTimeouts(h, t);
    }
    BOOL ReadFile(HANDLE h, void* b, DWORD c, DWORD* d, OVERLAPPED* o) override {
        return real_.ReadFile(h, b, c, d, o);
    }
    BOOL WriteFile(HANDLE h, const void* b, DWORD c, DWORD* d, OVERLAPPED* o) override {
        return real_.WriteFile(h, b, c, d, o);
    }
    BOOL GetOverlappedResult(HANDLE h, OVERLAPPED* o, DWORD* d, BOOL w) override {
        return real_.GetOverlappedResult(h, o, d, w);
    }
    BOOL SetCommMask(HANDLE h, DWORD m) override { return real_.SetCommMask(h, m); }
    BOOL SetCommQuietMask(HANDLE h, DWORD q) override { return real_.SetCommQuietMask(h, q); }
    BOOL WaitCommEvent(HANDLE h, DWORD* m, OVERLAPPED* o) override {
        return real_.WaitCommEvent(h, m, o);
    }
    BOOL ClearCommError(HANDLE h, DWORD* e, COMSTAT* s) override {
        return real_.ClearCommError(h, e, s);
    }
    BOOL PurgeComm(HANDLE h, DWORD f) override { return real_.PurgeComm(h, f); }
    BOOL GetCommModemStatus(HANDLE h, DWORD* s) override { return real_.GetCommModemStatus(h, s); }
    BOOL EscapeCommFunction(HANDLE h, DWORD f) override {
        {
            std::lock_guard<std::mutex> lock(mu_);
            escapes_.push_back(f);
        }
        return real_.EscapeCommFunction(h, f);
    }
    HANDLE CreateEvent(BOOL m, BOOL i) override { return real_.CreateEvent(m, i); }
    BOOL SetEvent(HANDLE h) override { return real_.SetEvent(h); }
    BOOL ResetEvent(HANDLE h) override { return real_.ResetEvent(h); }
    DWORD WaitForSingleObject(HANDLE h, DWORD ms) override {
        return real_.WaitForSingleObject(h, ms);
    }
    DWORD WaitForMultipleObjects(DWORD n, const HANDLE* hs, BOOL all, DWORD ms) override {
        return real_.WaitForMultipleObjects(n, hs, all, ms);
    }
    DWORD GetLastError() override { return real_.GetLastError(); }
    std::string DeviceGroup(const std::string& p) override { return real_.DeviceGroup(p); }

private:
    CommApi& real_;
    std::mutex mu_;
    std::vector<DWORD> escapes_;
};

// Time `speed` times faster than real time, except that a pause the program takes for bytes in
// flight (the modem's echo of a command, the rest of a reply) lasts as long in real time as it
// asks, up to 100 ms: the simulated modem and meters answer in real time.
class FastClock final : public Clock {
public:
    explicit FastClock(double speed) : scaled_(MakeScaledClock(speed)) {}
    std::int64_t NowMs() override { return scaled_->NowMs(); }
    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   std::int64_t deadlineMs) override {
        scaled_->WaitUntil(lock, cv, deadlineMs);
    }
    void SleepMs(std::int64_t ms) override {
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(std::min<std::int64_t>(ms, 100));
        scaled_->SleepMs(ms);
        std::this_thread::sleep_until(until);
    }

private:
    std::shared_ptr<Clock> scaled_;
};

constexpr DWORD kSetDtr = 5, kClrDtr = 6, kSetRts = 3, kClrRts = 4;
const char* const kNumber = "+79001234567";
constexpr int kDialEntry = 2;   // "+7...": dialed
constexpr int kOtherEntry = 3;  // no "+7": the port is only opened

// The window on a headless pump whose clock runs `speed` times faster than real time, a
// simulated line (with a modem in front of it, or not), the phone book in the link choice, and
// the device layer recording the modem-line switches.
class Link : public ::testing::Test {
protected:
    explicit Link(bool modem = true, double speed = 10)
        : line_(Options(modem)),
          recorder_(CommDevice()),
          app_(HeadlessParts{std::make_shared<FastClock>(speed), nullptr, nullptr, &recorder_}) {
        f().cbPort.SetText(line_.path());
        f().telefon.SetItems(
            {"нет модема", "модем", std::string(kNumber) + " Иванов", "8-900-123 Петров"});
        f().telefon.SetItemIndex(0);
        f().e1_DATA.AddObserver([this] {
            if (statuses.empty() || statuses.back() != f().e1_DATA.Text()) {
                statuses.push_back(f().e1_DATA.Text());
            }
        });
        // Past the pause in which the program throws the echo away.
        sim().setDialDelay(400ms);
        sim().setGuardTime(50ms);
    }
    static dkftest::SimPty::Options Options(bool modem) {
        dkftest::SimPty::Options o;
        o.modem = modem;
        return o;
    }

    TForm1& f() { return app_.form(); }
    dkfsim::Simulator& sim() { return line_.sim(); }
    dkfsim::Meter& meter() { return line_.meter(); }
    HeadlessEventLoop& loop() { return app_.loop(); }
    std::vector<DWORD> Escapes() { return recorder_.Escapes(); }
    bool Has(const std::string& s) {
        return std::find(statuses.begin(), statuses.end(), s) != statuses.end();
    }
    void ExpectOpenWindow() {
        EXPECT_TRUE(f().ComPort().Connected());
        EXPECT_FALSE(f().btnConnect.Enabled());
        EXPECT_FALSE(f().cbPort.Enabled());
        EXPECT_TRUE(f().btnDisconnect.Enabled());
    }
    void ExpectClosedWindow() {
        EXPECT_FALSE(f().ComPort().Connected());
        EXPECT_TRUE(f().btnConnect.Enabled());
        EXPECT_TRUE(f().cbPort.Enabled());
        EXPECT_FALSE(f().btnDisconnect.Enabled());
    }

    std::vector<std::string> statuses;

private:
    dkftest::SimPty line_;
    LineRecorder recorder_;  // the device layer of the window's port
    HeadlessForm app_;       // last: the window goes first, its port closed
};

class DirectLink : public Link {
protected:
    DirectLink() : Link(false) {}
};

TEST_F(DirectLink, ConnectIdentifiesAndDisconnectCloses) {
    f().btnConnect.Click();
    ExpectOpenWindow();
    EXPECT_EQ(f().nomerdkf.Text(), "12345");
    EXPECT_EQ(statuses.front(), "COM порт открыт");
    EXPECT_EQ(statuses.back(), "DKF адрес 1 - просмотр данных");
    EXPECT_EQ(Escapes(), (std::vector<DWORD>{kSetDtr, kSetRts}));

    f().btnDisconnect.Click();
    ExpectClosedWindow();
    EXPECT_EQ(statuses.back(), "COM_порт закрыт");
    EXPECT_EQ(f().nomerdkf.Text(), "0000");
    EXPECT_EQ(f().diameter.Text(), " ");
    EXPECT_EQ(f().e_DATA.Text(), " ");
    EXPECT_EQ(sim().received().find("+++"), std::string::npos);  // no hang-up on a direct line
    // Closing drops the lines once more itself.
    EXPECT_EQ(Escapes(), (std::vector<DWORD>{kSetDtr, kSetRts, kClrDtr, kClrRts}));
}

TEST_F(DirectLink, ModemChoiceIdentifiesAndHangsUpBeforeClosing) {
    f().telefon.UserSelect(1);  // "модем": the link is already up
    f().btnConnect.Click();
    ExpectOpenWindow();
    EXPECT_EQ(f().nomerdkf.Text(), "12345");

    sim().clearTraffic();
    f().btnDisconnect.Click();
    EXPECT_TRUE(Has("модем отсоединяется"));
    EXPECT_EQ(sim().received(), "+++ATH\r");
    const auto e = Escapes();
    ASSERT_GE(e.size(), 4u);
    EXPECT_EQ(e[2], kClrDtr);  // dropped by the hang-up, before the port closes
    EXPECT_EQ(e[3], kClrRts);
    ExpectClosedWindow();
}

TEST_F(DirectLink, EntryWithoutANumberToDialOnlyOpensThePort) {
    f().telefon.UserSelect(kOtherEntry);
    f().btnConnect.Click();
    ExpectOpenWindow();
    EXPECT_EQ(statuses.back(), "COM порт открыт");
    EXPECT_EQ(f().nomerdkf.Text(), "0000");

    f().btnDisconnect.Click();
    ExpectClosedWindow();
    EXPECT_TRUE(sim().received().empty());  // neither asked, nor dialed, nor hung up
}

// Replies that take half a second of real time, on a clock twice as fast: a direct line gives
// up after 21 ticks (210 ms), a modem link waits 101 ticks (1010 ms).
class SlowReplies : public Link {
protected:
    SlowReplies() : Link(false, 2) { sim().setReplyDelay(500ms); }
};

TEST_F(SlowReplies, OnlyTheModemLinkWaitsLongEnough) {
    f().btnConnect.Click();
    EXPECT_EQ(f().nomerdkf.Text(), "0000");
    EXPECT_EQ(statuses.back(), "DKF адрес 1 не ответил");
    EXPECT_EQ(sim().requests().size(), 2u);  // the number, twice
    const std::string reply = '\x01' + *meter().text('N');
    ASSERT_TRUE(sim().waitForSent(reply + reply, 2s));  // both too late
    f().btnDisconnect.Click();
    sim().clearTraffic();

    f().telefon.UserSelect(1);  // "модем"
    f().btnConnect.Click();
    EXPECT_EQ(f().nomerdkf.Text(), "12345");
    EXPECT_EQ(f().diameter.Text(), "   50");
    EXPECT_EQ(f().e_DATA.Text(), "DKF с архивом");
    const auto requests = sim().requests();
    ASSERT_EQ(requests.size(), 3u);  // each answered at the first attempt
    EXPECT_EQ(requests[0].code, 'N');
    EXPECT_EQ(requests[1].code, '7');
    EXPECT_EQ(requests[2].code, dkfsim::kPointerCode);
}

TEST_F(Link, DialedNumberConnectsIdentifiesAndHangsUp) {
    f().telefon.UserSelect(kDialEntry);
    f().btnConnect.Click();
    EXPECT_EQ(sim().dialledNumbers(), (std::vector<std::string>{kNumber}));
    EXPECT_NE(sim().received().find("ATDT+79001234567\r"), std::string::npos);
    EXPECT_TRUE(Has("ATDT+79001234567"));
    EXPECT_TRUE(Has("модем соединился"));
    EXPECT_EQ(f().nomerdkf.Text(), "12345");
    ExpectOpenWindow();

    // The hang-up follows the link, not the choice, and puts the dialed entry back.
    f().telefon.SetItemIndex(0);
    sim().clearTraffic();
    f().btnDisconnect.Click();
    EXPECT_TRUE(sim().waitForReceived("ATH\r", 1s));
    EXPECT_EQ(sim().received(), "+++ATH\r");
    EXPECT_EQ(sim().modemState(), dkfsim::ModemState::Command);
    EXPECT_EQ(f().telefon.ItemIndex(), kDialEntry);
    ExpectClosedWindow();
}

// Under load the modem's echo of the dial command comes late, after the pause that throws it
// away: its tail is not the modem's answer, the result line after it is.
TEST_F(Link, LateEchoOfTheDialCommandIsNotTakenForTheAnswer) {
    sim().setPaced(true, 300);  // 33 ms a byte: the echo outlasts the pause
    f().telefon.UserSelect(kDialEntry);
    f().btnConnect.Click();
    EXPECT_EQ(sim().dialledNumbers(), (std::vector<std::string>{kNumber}));
    EXPECT_TRUE(Has("модем соединился"));
    EXPECT_TRUE(f().Line().ModemLink());
}

TEST_F(Link, BusyLeavesThePortOpenUntilDisconnectHangsUp) {
    sim().setDialResult(kNumber, DialResult::Busy);
    f().telefon.UserSelect(kDialEntry);
    f().btnConnect.Click();
    EXPECT_EQ(statuses.back(), "модем занят");
    ExpectOpenWindow();
    EXPECT_EQ(f().nomerdkf.Text(), "0000");
    EXPECT_TRUE(sim().requests().empty());  // the meter is not asked

    sim().clearTraffic();
    f().btnDisconnect.Click();
    EXPECT_EQ(sim().received(), "+++ATH\r");
    ExpectClosedWindow();
}

TEST_F(Link, FailedCallWordsGiveTheirTexts) {
    const std::pair<DialResult, const char*> cases[] = {
        {DialResult::NoCarrier, "нет частоты"},
        {DialResult::NoAnswer, "абонент не отвечает"},
        {DialResult::NoDialtone, "отсутств.сигнал"},
    };
    for (const auto& [result, text] : cases) {
        SCOPED_TRACE(text);
        sim().setDialResult(kNumber, result);
        f().telefon.UserSelect(kDialEntry);
        f().btnConnect.Click();
        EXPECT_EQ(statuses.back(), text);
        ExpectOpenWindow();
        f().btnDisconnect.Click();
        ExpectClosedWindow();
    }
    EXPECT_TRUE(sim().requests().empty());
}

class SilentModem : public Link {
protected:
    SilentModem() : Link(true, 20) {}
};

TEST_F(SilentModem, NoAnswerIn30SecondsHangsUpAndCloses) {
    sim().setDialResult(kNumber, DialResult::Silence);
    f().telefon.UserSelect(kDialEntry);
    f().btnConnect.Click();
    EXPECT_TRUE(Has("модем не ответил"));
    EXPECT_EQ(statuses.back(), "COM_порт закрыт");
    EXPECT_TRUE(sim().waitForReceived("+++", 1s));
    ExpectClosedWindow();
    EXPECT_EQ(f().nomerdkf.Text(), "0000");
}

TEST_F(DirectLink, PortThatCannotBeOpenedShowsItsMessageAndStaysClosed) {
    const std::string line = f().cbPort.Text();
    HeadlessEventLoop otherLoop;  // another program holding the line
    TBComPort other(nullptr, otherLoop);
    other.SetPort(line);
    other.Open();
    // A busy port names the device and the program holding it: this test itself.
    std::string comm;
    std::getline(std::ifstream("/proc/self/comm"), comm);
    const std::pair<std::string, std::string> cases[] = {
        {"/dev/ttyDKF-does-not-exist", "Попытка открыть несуществующий COM-порт"},
        {line, "Порт занят другой программой: " + line + ", его держит " + comm + " (pid " +
                   std::to_string(::getpid()) + ")"},
    };
    for (const auto& [port, text] : cases) {
        SCOPED_TRACE(port);
        f().cbPort.SetText(port);
        RunHandler(loop(), [this] { f().btnConnect.Click(); });
        ASSERT_FALSE(loop().ShownErrors().empty());
        EXPECT_EQ(loop().ShownErrors().back(), text);
        ExpectClosedWindow();
    }
}

TEST_F(DirectLink, DisconnectWithThePortClosedDoesNothing) {
    f().e1_DATA.SetText("модем занят");
    f().btnDisconnect.SetEnabled(true);
    f().btnDisconnect.Click();
    EXPECT_EQ(f().e1_DATA.Text(), "модем занят");
    EXPECT_TRUE(Escapes().empty());
    EXPECT_TRUE(sim().received().empty());
}

// The number is at most twelve characters up to the first blank, and only dial characters reach
// the modem: anything else refuses the entry, naming the character.
TEST(DialCommand, OnlyDialCharactersOfTheNumberAreSent) {
    struct Case {
        std::string entry;
        const char* command;  // empty: refused
        const char* refusal;
    };
    const Case cases[] = {
        {"+79001234567 Иванов", "ATDT+79001234567\r", ""},
        {"+7123", "ATDT+7123\r", ""},
        {"+7900 Петров", "ATDT+7900\r", ""},
        {"+79001234567890", "ATDT+79001234567\r", ""},  // the thirteenth digit is not sent
        {"+7900,,*31#W5P", "ATDT+7900,,*31#W\r", ""},
        {"+7900123456\x07", "", "недопустимый символ в номере: \\x07"},
        {"+7900Ж", "", "недопустимый символ в номере: 'Ж'"},
        {"+7900\r\nATH", "", "недопустимый символ в номере: \\x0D"},
        {std::string("+79\0", 4) + "01", "", "недопустимый символ в номере: \\x00"},
        {"+7900;ATZ", "", "недопустимый символ в номере: ';'"},
        {"+7(900)123", "", "недопустимый символ в номере: '('"},
        {"+7900-12-34", "", "недопустимый символ в номере: '-'"},
        {"+7900w", "", "недопустимый символ в номере: 'w'"},
        {" +79001234567", "", "нет номера для набора"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const DialString d = DialCommand(c.entry);
        EXPECT_EQ(d.command, c.command);
        EXPECT_EQ(d.refusal, c.refusal);
    }
}

// An entry that cannot be dialed writes nothing on the line: not the dial, not a hang-up.
TEST_F(Link, EntryWithAForeignCharacterIsRefusedAndNothingIsWritten) {
    const std::pair<std::string, const char*> cases[] = {
        {"+7900123\x1b" "ATZ Иванов", "недопустимый символ в номере: \\x1B"},
        {"+7(900)1234567", "недопустимый символ в номере: '('"},
    };
    for (const auto& [entry, refusal] : cases) {
        SCOPED_TRACE(entry);
        sim().clearTraffic();
        f().telefon.UserType(entry);
        f().btnConnect.Click();
        EXPECT_EQ(statuses.back(), refusal);
        ExpectClosedWindow();
        f().btnDisconnect.Click();
        EXPECT_TRUE(sim().received().empty()) << sim().received();
        EXPECT_TRUE(sim().dialledNumbers().empty());
        EXPECT_TRUE(Escapes().empty());
    }
}

}  // namespace
}  // namespace dkf
