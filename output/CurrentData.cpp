#include <array>

#include "app/Unit1.h"
#include "meter/Requests.h"
#include "meter/Transaction.h"
#include "platform/EventLoop.h"

namespace dkf {

namespace {

struct ViewStep {
    Integer step;  // I; its ASCII digit is the parameter code
    const char* prefix;
    const char* unit;
};

// Steps 2 and 5 ask for nothing.
constexpr std::array<ViewStep, 5> kSteps = {{
    {0, "V реверс= ", " м3"},
    {1, "V прямой= ", " м3"},
    {3, "Т работы = ", " час.мин"},
    {4, "Q = ", " м3/ч"},
    {6, "Q = ", " %."},
}};

constexpr Integer kLow = 0;
constexpr Integer kHigh = 6;
constexpr int kShowMs = 2000;

const ViewStep* StepOf(Integer i) {
    for (const ViewStep& s : kSteps)
        if (s.step == i) return &s;
    return nullptr;
}

// Enables the view's buttons again however the view ends; an error still goes on to be shown.
class ButtonsEnabledAgain {
public:
    explicit ButtonsEnabledAgain(TForm1& f) : f_(f) { Set(false); }
    ~ButtonsEnabledAgain() { Set(true); }
    ButtonsEnabledAgain(const ButtonsEnabledAgain&) = delete;
    ButtonsEnabledAgain& operator=(const ButtonsEnabledAgain&) = delete;

private:
    void Set(bool enabled) {
        for (TButton* b : {&f_.ButtonM, &f_.ButtonS, &f_.Button1, &f_.Button2})
            b->SetEnabled(enabled);
    }
    TForm1& f_;
};

}  // namespace

void TForm1::Button1Click(TObject*) {
    if (!BComPort1->Connected()) return;
    // Not nested inside another operation's wait on the line (an identification, a dial).
    if (TransactionRunning()) return;
    {
        ButtonsEnabledAgain buttons(*this);
        for (Integer I = kLow; I <= kHigh; ++I) {
            const ViewStep* step = StepOf(I);
            if (step == nullptr) continue;
            RequestParameter(static_cast<char>('0' + I), "0.0");
            if (otvet < kAnsweredBelow) {
                Disp.SetText(step->prefix + ValueText(S_BUF) + step->unit);
                ProcessMessages();
            } else {
                // Painted only once the pause is over.
                Disp.SetText("Ошибка в данных - " + std::to_string(I));
            }
            Sleep(kShowMs);
            ProcessMessages();
        }
    }
    Disp.SetText("");
}

void TForm1::DispClick(TObject*) {
    Disp.SetText("");
}

}  // namespace dkf
