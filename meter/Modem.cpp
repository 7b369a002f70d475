// The modem dialogue on the meter line: dialing a phone book entry and hanging up.
#include <algorithm>

#include "meter/MeterLine.h"
#include "meter/Modem.h"
#include "platform/SysUtils.h"

namespace dkf {
namespace {

constexpr int kDialAnswerTicks = 1500;  // 30 s
constexpr int kGuardTicks = 100;        // 2 s
constexpr size_t kDialDigits = 12;

constexpr size_t kHeardLimit = 256;

bool Contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

// The modem's answer to the dial command among what it sent: the first line that is not a piece
// of the command's echo. Under load the echo can come late, wholly or in part after the input was
// cleared, and must not be taken for the answer.
bool ModemAnswer(const std::string& heard, const std::string& cmd, std::string& answer) {
    const std::string sent = cmd.substr(0, cmd.find('\r'));
    size_t from = 0;
    while (from < heard.size()) {
        const size_t end = heard.find_first_of("\r\n", from);
        // A result is a whole line: its first bytes alone ("C" of "CONNECT") say nothing yet.
        if (end == std::string::npos) break;
        std::string line = heard.substr(from, end - from);
        from = end + 1;
        line.erase(std::remove(line.begin(), line.end(), '\0'), line.end());
        if (line.empty() || sent.find(line) != std::string::npos) continue;
        answer = line;
        return true;
    }
    return false;
}

}  // namespace

DialString DialCommand(const std::string& entry) {
    const auto isDial = [](char c) {
        return (c >= '0' && c <= '9') || c == '+' || c == '*' || c == '#' || c == ',' || c == 'W' ||
               c == 'P';
    };
    std::string number;
    for (size_t i = 0; i < entry.size() && i < kDialDigits && entry[i] != ' '; ++i) {
        const char c = entry[i];
        if (isDial(c)) {
            number += c;
            continue;
        }
        const auto u = static_cast<unsigned char>(c);
        std::string shown;
        if (u < 0x20 || u == 0x7F) {
            shown = Format("\\x%02X", u);
        } else {
            // The whole character, however many bytes it takes in UTF-8.
            size_t end = i + 1;
            while (end < entry.size() && (static_cast<unsigned char>(entry[end]) & 0xC0) == 0x80) {
                ++end;
            }
            shown = "'" + entry.substr(i, end - i) + "'";
        }
        return {"", "недопустимый символ в номере: " + shown};
    }
    if (number.empty()) return {"", "нет номера для набора"};
    return {"ATDT" + number + "\r", ""};
}

void MeterLine::PutCommand(const std::string& cmd) {
    rout.fill(0);
    std::copy_n(cmd.begin(), std::min(cmd.size(), rout.size()), rout.begin());
}

void MeterLine::WaitTicks(int ticks) {
    while (err < ticks) {
        t1_text(err);
        if (err < ticks) Loop().WaitMessage();
    }
}

DialOutcome MeterLine::Dial(const std::string& entry) {
    LineBusy busy(*this);
    LinePort& port = *port_;
    flag_GSM = false;
    const DialString dial = DialCommand(entry);
    if (dial.command.empty()) {
        // Refused before anything reaches the modem.
        e1_text(dial.refusal);
        return DialOutcome::Refused;
    }
    const std::string& cmd = dial.command;
    PutCommand(cmd);
    port.Write(rout.data(), static_cast<Integer>(cmd.size()));
    e1_text(cmd.substr(0, cmd.size() - 1));

    // The modem echoes the command: let it arrive, then throw it away.
    Sleep(100);
    port.Drop();
    Sleep(3000);

    err = 0;
    S_BUF.clear();
    bool answered = false;
    std::string heard;
    dialWaiting_ = true;
    dialAbort_ = false;
    struct Waited {
        MeterLine& line;
        ~Waited() { line.dialWaiting_ = line.dialAbort_ = false; }
    } waited{*this};
    while (err < kDialAnswerTicks && !answered && !dialAbort_) {
        e1_text("модем соединяется ");
        t1_text(err);
        if (port.LinkUp() && port.Waiting() > 0) {
            Sleep(100);
            for (Integer waiting = port.Waiting(); waiting > 0; waiting = port.Waiting()) {
                const Integer got =
                    port.Read(rin.data(), std::min<Integer>(waiting, ReceiveWindow::kSize));
                if (got <= 0) break;
                heard.append(rin.data(), rin.data() + got);
            }
            if (heard.size() > kHeardLimit) heard.erase(0, heard.size() - kHeardLimit);
            answered = ModemAnswer(heard, cmd, S_BUF);
        }
        if (!answered) Loop().WaitMessage();
    }
    if (!answered && dialAbort_) {
        // Any character stops a modem's dialing; a call it made meanwhile is ended by the
        // hang-up that follows.
        flag_GSM = false;
        PutCommand("\r");
        if (port.LinkUp()) port.Write(rout.data(), 1);
        return DialOutcome::Stopped;
    }
    if (!answered) {
        flag_GSM = false;
        e1_text("модем не ответил");
        ProcessMessages();
        Sleep(1000);
        return DialOutcome::NoAnswer;
    }
    if (Contains(S_BUF, "CO")) {
        e1_text("модем соединился");
        SetModemLink(true);
        observer_.ModemConnected();
        return DialOutcome::Connected;
    }
    if (Contains(S_BUF, "NO C")) e1_text("нет частоты");
    if (Contains(S_BUF, "NO A")) e1_text("абонент не отвечает");
    if (Contains(S_BUF, "NO D")) e1_text("отсутств.сигнал");
    if (Contains(S_BUF, "BU")) e1_text("модем занят");
    flag_GSM = false;
    ProcessMessages();
    return DialOutcome::Refused;
}

void MeterLine::HangUp() {
    LineBusy busy(*this);
    LinePort& port = *port_;
    err = 0;
    flag_GSM = false;
    e1_text("модем отсоединяется");
    WaitTicks(kGuardTicks);

    PutCommand("+++");
    clear_r();
    if (port.LinkUp()) port.Write(rout.data(), 3);
    err = 0;
    WaitTicks(kGuardTicks);

    PutCommand("ATH\r");
    clear_r();
    if (port.LinkUp()) port.Write(rout.data(), 4);
    observer_.ModemHungUp();
    err = 0;
    WaitTicks(kGuardTicks);

    if (port.LinkUp()) port.SetControlLines(false, false);
}

}  // namespace dkf
