/*
 * Defines the state shared by the program's handlers, puts it back to its starting values, and
 * writes the status line and elapsed time to the window. ResetGlobals repeats the initial values
 * by hand, so a variable added here needs a line there as well. The two text setters go through
 * Form1 and then run the message loop.
 */
#include "app/Globals.h"

#include "app/Unit1.h"
#include "platform/EventLoop.h"
#include "platform/SysUtils.h"

namespace dkf {

// Must point to a live window before e1_text or t1_text is called, as neither tests it for null.
// ResetGlobals leaves it alone.
TForm1* Form1 = nullptr;

std::array<Byte, 20> rout{};
std::array<Byte, 20> rin{};
std::string S_BUF;
std::string Err_BUF;
Integer N_BUF = 0;
Single otvet = 0;
Integer povtor = 0;
Integer ai = 0;
Integer err = 0;
Integer Vmodema = 0;
bool flag_GSM = false;
std::string temp;

TDateTime myDate = 0;
Word myD = 0, myM = 0, myG = 0;
Integer CAS = 0, DEN = 0, MES = 0, KOLDNE = 0;

Integer a = 0, a1 = 0, a2 = 0, a3 = 0, a4 = 0;
Integer ad = 0, ad1 = 0, ad2 = 0, ad3 = 0, ad4 = 0;
std::array<Integer, 3> DATA{};
Word myD2 = 0, myM2 = 0, myG2 = 0;
Word myD3 = 0, myM3 = 0, myG3 = 0, myhour3 = 0, myMin3 = 0, mySec3 = 0, myMilli3 = 0;
TDateTime newDate = 0;
Word newDen = 0, newMmes = 0, newGod = 0, newHour = 0, newMin = 0, newSec = 0, newMilli = 0;
Word newAtag = 0;
bool flag_B = false;
bool flag_S = false;
Integer itimer = 0;
Integer str23_30 = 0;
Word myCas = 0;
Integer temp_tag = 0;
std::string cas1, cas2;
Single v1 = 0, v1_pred = 0, v3 = 0;
Integer c1 = 0, m1 = 0, c1_pred = 0, m1_pred = 0;
Integer cm_1 = 0, cm_pred = 0, cm_3 = 0;

Integer PIXELSX = 0, PIXELSY = 0;

void ResetGlobals() {
    rout.fill(0);
    rin.fill(0);
    S_BUF.clear();
    Err_BUF.clear();
    N_BUF = povtor = ai = err = Vmodema = 0;
    otvet = 0;
    flag_GSM = false;
    temp.clear();
    myDate = 0;
    myD = myM = myG = 0;
    CAS = DEN = MES = KOLDNE = 0;
    a = a1 = a2 = a3 = a4 = 0;
    ad = ad1 = ad2 = ad3 = ad4 = 0;
    DATA.fill(0);
    myD2 = myM2 = myG2 = 0;
    myD3 = myM3 = myG3 = myhour3 = myMin3 = mySec3 = myMilli3 = 0;
    newDate = 0;
    newDen = newMmes = newGod = newHour = newMin = newSec = newMilli = 0;
    newAtag = 0;
    flag_B = flag_S = false;
    itimer = str23_30 = 0;
    myCas = 0;
    temp_tag = 0;
    cas1.clear();
    cas2.clear();
    v1 = v1_pred = v3 = 0;
    c1 = m1 = c1_pred = m1_pred = 0;
    cm_1 = cm_pred = cm_3 = 0;
    PIXELSX = PIXELSY = 0;
    // Not defined here, but reset too, so that number formatting starts each case with a point.
    DecimalSeparator = '.';
}

// A tick is 0.02 s: 75 ticks give 1.5, padded on the left to four characters.
std::string FormatElapsed(Integer ticks) { return Format("%*.*f", 4, 1, ticks * 0.02); }

// Pumping messages lets the text appear while the caller is still busy. Other handlers may run
// inside this call, so shared state can change before it returns.
void e1_text(const std::string& s) {
    Form1->e1_DATA.SetText(s);
    ProcessMessages();
}

void t1_text(Integer f) {
    Form1->times.SetText(FormatElapsed(f));
    ProcessMessages();
}

}  // namespace dkf
