#include "meter/Transaction.h"

#include <algorithm>

#include "app/Unit1.h"
#include "meter/Requests.h"
#include "platform/EventLoop.h"
#include "platform/SysUtils.h"

namespace dkf {
namespace {

int g_depth = 0;

// Looks for the reply in the receive window: the plain address byte, then up to eight characters.
bool ExamineWindow() {
    const auto at = std::find(rin.begin(), rin.end(), static_cast<Byte>(ai));
    if (at == rin.end()) return false;
    const auto pos = at - rin.begin();
    N_BUF = static_cast<Integer>(pos) + 1;
    const auto from = at + 1;
    const auto to = std::min(rin.end(), from + 8);
    S_BUF.assign(from, to);

    if (ReplyToSingle(S_BUF, otvet)) return true;
    // A time reply (hours ":" minutes) is accepted as it stands; otvet keeps its value.
    const auto colon = std::find(rin.begin(), rin.end(), static_cast<Byte>(':'));
    if (colon != rin.end()) {
        N_BUF = static_cast<Integer>(colon - rin.begin()) + 1;
        return true;
    }
    return false;
}

}  // namespace

bool TransactionRunning() {
    return g_depth > 0;
}

LineBusy::LineBusy() {
    ++g_depth;
}
LineBusy::~LineBusy() {
    --g_depth;
}

void clear_r() {
    TBComPort& port = *Form1->BComPort1;
    if (port.Connected()) {
        for (Integer waiting = port.InBufCount(); waiting > 0; waiting = port.InBufCount()) {
            const Integer n = std::min<Integer>(waiting, static_cast<Integer>(rin.size()));
            if (port.Read(rin.data(), n) <= 0) break;
        }
    }
    rin.fill(0);
}

void send1(Integer w1, Integer r1) {
    LineBusy running;
    TBComPort& port = *Form1->BComPort1;
    const Integer count = std::min<Integer>(w1 + r1, static_cast<Integer>(rin.size()));
    povtor = 1;
    do {
        err = 0;
        S_BUF.clear();
        if (port.Connected()) clear_r();
        port.Write(rout.data(), w1);
        while (err <= Vmodema) {
            t1_text(err);
            if (port.Connected() && port.InBufCount() > 0) {
                // Let the rest of the reply arrive before reading it in one piece.
                Sleep(100);
                ProcessMessages();
                port.Read(rin.data(), count);
                err = 0;
                if (ExamineWindow()) return;
            }
            // Blocks until the next tick or until the port hands over received bytes.
            Application().WaitMessage();
            otvet = kNoReply;
        }
        S_BUF = Err_BUF;
        ++povtor;
        ProcessMessages();
    } while (povtor <= 2);
    ProcessMessages();
}

}  // namespace dkf
