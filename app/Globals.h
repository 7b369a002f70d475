#pragma once
// The program's state that outlives one handler. Everything starts zeroed; FormCreate sets the few
// values that need others. All of it is read and written on the user-interface thread only.
#include <array>
#include <string>

#include "platform/Types.h"

namespace dkf {

class TForm1;
extern TForm1* Form1;

// Link and transaction.
extern std::array<Byte, 20> rout;  // transmit buffer of requests and modem commands
extern std::array<Byte, 20> rin;   // receive window
extern std::string S_BUF;          // value text of the last transaction; the modem's answer
extern std::string Err_BUF;        // failure text for the next transaction
extern Integer N_BUF;              // position found in the receive window
extern Single otvet;               // value of the last reply; 1.0E11 when unanswered
extern Integer povtor;             // attempt counter of a transaction
extern Integer ai;                 // RS-485 address of the meter talked to
extern Integer err;                // tick counter, +1 every 20 ms
extern Integer Vmodema;            // reply time-out in ticks: 20 direct, 100 through a modem
extern bool flag_GSM;              // a modem link is up (a hang-up is due at disconnect)
extern std::string temp;           // formatting scratch of identification

// Reporting period.
extern TDateTime myDate;
extern Word myD, myM, myG;
extern Integer CAS, DEN, MES, KOLDNE;

// Archive addressing and readout.
extern Integer a, a1, a2, a3, a4;
extern Integer ad, ad1, ad2, ad3, ad4;
extern std::array<Integer, 3> DATA;  // month, day, hour of the last record number decoded
extern Word myD2, myM2, myG2;
extern Word myD3, myM3, myG3, myhour3, myMin3, mySec3, myMilli3;
extern TDateTime newDate;
extern Word newDen, newMmes, newGod, newHour, newMin, newSec, newMilli;
extern Word newAtag;
extern bool flag_B;
extern bool flag_S;
extern Integer itimer;
extern Integer str23_30;
extern Word myCas;
extern Integer temp_tag;
extern std::string cas1, cas2;
extern Single v1, v1_pred, v3;
extern Integer c1, m1, c1_pred, m1_pred;
extern Integer cm_1, cm_pred, cm_3;

// Output.
extern Integer PIXELSX, PIXELSY;

// Back to the zeroed state of program start (tests start every case from it).
void ResetGlobals();

// Status line, elapsed-time field and the tick.
void e1_text(const std::string& s);
void t1_text(Integer f);
std::string FormatElapsed(Integer ticks);  // the text t1_text shows: "%*.*f", width 4, 1 decimal

}  // namespace dkf
