#include "archive/ReadoutLink.h"

#include "app/Unit1.h"
#include "meter/Requests.h"
#include "meter/Transaction.h"

namespace dkf {

namespace {

bool g_lost = false;
std::exception_ptr g_error;

void LoseLink() {
    g_lost = true;
    // The reading in progress is completed with what it has and ends the readout.
    if (str23_30 > itimer) str23_30 = itimer;
}

// send1 on a port known to be open; an unanswered request as send1 leaves it otherwise.
void Request(Integer w1, Integer r1) {
    if (!g_lost && !Form1->BComPort1->Connected()) LoseLink();
    if (!g_lost) {
        try {
            send1(w1, r1);
            return;
        } catch (const EComPort&) {
            // Closed by the operator while the transaction waited: the write on the closed port
            // is expected and not shown. Otherwise the device failed and the operator is told.
            if (Form1->BComPort1->Connected()) g_error = std::current_exception();
            LoseLink();
        }
    }
    S_BUF = Err_BUF;
    otvet = kNoReply;
}

}  // namespace

void ResetReadoutLink() {
    g_lost = false;
    g_error = nullptr;
}

bool ReadoutLinkLost() {
    return g_lost;
}

std::exception_ptr TakeReadoutLinkError() {
    std::exception_ptr e = g_error;
    g_error = nullptr;
    return e;
}

void SelectRecordRequest(Integer d1, Integer d2, Integer d3, Integer d4) {
    PutPointerRequest(d1, d2, d3, d4);
    Err_BUF = "0.0";
    Request(kPointerRequestLength, kReplyLength);
}

void RegisterRequest(char letter, const char* failText) {
    PutParameterRequest(letter);
    Err_BUF = failText;
    Request(kParameterRequestLength, kReplyLength);
}

}  // namespace dkf
