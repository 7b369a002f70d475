// "Просмотр" over a pseudo-terminal against the simulated meter.
#include <gtest/gtest.h>

#include <functional>

#include "../meter/MeterLine.h"
#include "sim/ValueText.h"

namespace dkf {
namespace {

using dkftest::MeterLine;

// Waits run four times faster than real time: the 2 s pauses take 0.5 s, the reply time-out
// stays well above the line's latency.
constexpr double kClockSpeed = 4.0;

class CurrentData : public MeterLine {
protected:
    CurrentData() : MeterLine({}, kClockSpeed) {
        form().Disp.AddObserver([this] {
            const std::string& t = form().Disp.Text();
            if (t == last_) return;
            last_ = t;
            shown.push_back(t);
            if (!t.empty()) {
                bool anyEnabled = false;
                for (TButton* b : Buttons()) anyEnabled = anyEnabled || b->Enabled();
                buttonsEnabledWhileShown = buttonsEnabledWhileShown || anyEnabled;
            }
            if (onShown) onShown(t);
        });
        form().Disp.SetText("");
        shown.clear();
    }

    std::vector<TButton*> Buttons() {
        return {&form().ButtonM, &form().ButtonS, &form().Button1, &form().Button2};
    }
    bool AllButtonsEnabled() {
        for (TButton* b : Buttons())
            if (!b->Enabled()) return false;
        return true;
    }
    void ClickView() {
        RunHandler([this] { form().Button1.Click(); });
    }
    std::string Value(char code) { return dkfsim::padValue(*meter().text(code)); }
    std::vector<std::string> AllValues() {
        return {"V реверс= " + Value('0') + " м3",
                "V прямой= " + Value('1') + " м3",
                "Т работы = " + Value('3') + " час.мин",
                "Q = " + Value('4') + " м3/ч",
                "Q = " + Value('6') + " %.",
                ""};
    }

    std::vector<std::string> shown;
    bool buttonsEnabledWhileShown = false;
    std::function<void(const std::string&)> onShown;

private:
    std::string last_;
};

TEST_F(CurrentData, AnsweringMeterShowsTheFiveValuesInOrderThenClears) {
    ClickView();
    EXPECT_TRUE(loop().ShownErrors().empty());
    EXPECT_EQ(shown, AllValues());
    EXPECT_FALSE(buttonsEnabledWhileShown);
    EXPECT_TRUE(AllButtonsEnabled());
    EXPECT_EQ(sim().received(), std::string("\x80\xFA"
                                            "0\x80\xFA"
                                            "1\x80\xFA"
                                            "3\x80\xFA"
                                            "4\x80\xFA"
                                            "6"));
}

struct Faults {
    const char* what;
    std::function<void(dkfsim::Meter&)> set;
    std::vector<int> failedSteps;
};

void PrintTo(const Faults& f, std::ostream* os) {
    *os << f.what;
}

class CurrentDataFaults : public CurrentData, public ::testing::WithParamInterface<Faults> {};

TEST_P(CurrentDataFaults, UnansweredStepsShowTheirNumberAndTheViewGoesOn) {
    const Faults& f = GetParam();
    std::vector<std::string> expected = AllValues();
    const int steps[] = {0, 1, 3, 4, 6};
    for (int i = 0; i < 5; ++i)
        for (int failed : f.failedSteps)
            if (steps[i] == failed)
                expected[static_cast<size_t>(i)] = "Ошибка в данных - " + std::to_string(failed);
    f.set(meter());
    ClickView();
    EXPECT_EQ(shown, expected);
    EXPECT_TRUE(AllButtonsEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Meter, CurrentDataFaults,
    ::testing::Values(
        Faults{"Silent", [](dkfsim::Meter& m) { m.setSilent(true); }, {0, 1, 3, 4, 6}},
        Faults{"MissingFlow", [](dkfsim::Meter& m) { m.setMissing('4'); }, {4}},
        Faults{"SilentVolumes",
               [](dkfsim::Meter& m) {
                   m.setSilent('0', true);
                   m.setSilent('1', true);
               },
               {0, 1}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(CurrentData, ClickIntoTheFieldClearsItAndTheNextStepWritesAgain) {
    bool clicked = false;
    onShown = [&](const std::string& t) {
        if (!clicked && !t.empty()) {
            clicked = true;
            loop().Post([this] { form().Disp.Click(); });
        }
    };
    ClickView();
    std::vector<std::string> expected = AllValues();
    expected.insert(expected.begin() + 1, "");
    EXPECT_EQ(shown, expected);
}

TEST_F(CurrentData, DisconnectBetweenStepsEndsTheViewWithTheWriteError) {
    const std::string direct = AllValues()[1];
    onShown = [&](const std::string& t) {
        if (t == direct) loop().Post([this] { form().btnDisconnectClick(&form()); });
    };
    ClickView();
    ASSERT_EQ(loop().ShownErrors().size(), 1u);
    EXPECT_EQ(loop().ShownErrors()[0], "Ошибка записи в порт");
    EXPECT_EQ(form().Disp.Text(), direct);
    EXPECT_TRUE(AllButtonsEnabled());
    EXPECT_EQ(sim().received(), std::string("\x80\xFA"
                                            "0\x80\xFA"
                                            "1"));
}

TEST_F(CurrentData, ClosedPortDoesNothing) {
    port().Close();
    form().Disp.SetText("как было");
    form().ButtonM.SetEnabled(false);
    ClickView();
    EXPECT_EQ(form().Disp.Text(), "как было");
    EXPECT_FALSE(form().ButtonM.Enabled());
    EXPECT_TRUE(form().Button1.Enabled());
    EXPECT_TRUE(sim().received().empty());
}

TEST_F(CurrentData, ClickIntoTheFieldClearsIt) {
    form().Disp.SetText("Q = 12.5 м3/ч");
    form().Disp.Click();
    EXPECT_EQ(form().Disp.Text(), "");
}

}  // namespace
}  // namespace dkf
