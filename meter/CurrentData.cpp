/*
 * Walks the parameter digits 0 to 6 and sends one request for each that has a row in the table. A
 * result, failed or not, is shown, kept and followed by the pause, so a run that is not stopped
 * returns five values. The pauses go through the event loop, which also carries the stop request.
 */
#include "meter/CurrentData.h"

#include <array>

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

}  // namespace

std::vector<CurrentValue> ViewCurrentData(MeterLine& line,
                                          const std::function<void(const CurrentValue&)>& show,
                                          const std::function<bool()>& stop) {
    EventLoop& loop = line.Loop();
    std::vector<CurrentValue> values;
    for (Integer I = kLow; I <= kHigh; ++I) {
        const ViewStep* step = StepOf(I);
        if (step == nullptr) continue;
        // The failure text given here is not shown: an unanswered step gets its own text below.
        const Reply reply = line.RequestParameter(static_cast<char>('0' + I), "0.0");
        CurrentValue v;
        v.step = I;
        v.answered = reply.Answered();
        if (v.answered) {
            v.text = step->prefix + ValueText(reply.text) + step->unit;
            show(v);
            loop.ProcessMessages();
        } else {
            v.text = "Ошибка в данных - " + std::to_string(I);
            show(v);
        }
        values.push_back(v);
        // Calling an empty std::function would throw, so without a stop the pause is a single
        // sleep.
        if (!stop) {
            loop.Sleep(kShowMs);
        } else {
            // The same pause, cut short by a stop.
            for (int slept = 0; slept < kShowMs && !stop(); slept += EventLoop::kTickMs) {
                loop.Sleep(EventLoop::kTickMs);
            }
            // Asked again because the loop above also ends when the time is up; the value just
            // shown is already in the result.
            if (stop()) break;
        }
        loop.ProcessMessages();
    }
    return values;
}

}  // namespace dkf
