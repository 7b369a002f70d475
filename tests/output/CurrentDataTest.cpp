// "Просмотр" over a pseudo-terminal against the simulated meter.
#include <gtest/gtest.h>

#include <functional>

#include "app/HeadlessForm.h"
#include "app/Unit1.h"
#include "meter/CurrentData.h"
#include "platform/Clock.h"
#include "sim/ValueText.h"
#include "support/SimPty.h"

namespace dkf {
namespace {

// Waits run four times faster than real time: the 2 s pauses take 0.5 s, the reply time-out
// stays well above the line's latency.
constexpr double kClockSpeed = 4.0;

// The window with its port open on a simulated meter at address 1, and every text the
// current-data field shows, in order.
class CurrentData : public ::testing::Test {
protected:
    // The observer records changes, not writes: a text equal to the last one is dropped, and since
    // last_ starts empty, clearing an empty field at the start leaves no entry. onShown runs last,
    // when the text is already in shown.
    CurrentData() : app_(MakeScaledClock(kClockSpeed)) {
        form().Disp.AddObserver([this] {
            const std::string& t = form().Disp.Text();
            if (t == last_) return;
            last_ = t;
            shown.push_back(t);
            // The buttons are checked for non-empty texts only, so the clearing at the end of a
            // view does not count.
            if (!t.empty()) {
                bool anyEnabled = false;
                for (TButton* b : Buttons()) anyEnabled = anyEnabled || b->Enabled();
                buttonsEnabledWhileShown = buttonsEnabledWhileShown || anyEnabled;
            }
            if (onShown) onShown(t);
        });
    }
    // The address matches meter(1) below, the meter whose texts the tests expect to see.
    void SetUp() override {
        form().Line().SetAddress(1);
        ASSERT_TRUE(form().Line().OpenPort(line_.path()));
    }
    ~CurrentData() override { form().ComPort().Close(); }

    TForm1& form() { return app_.form(); }
    HeadlessEventLoop& loop() { return app_.loop(); }
    dkfsim::Simulator& sim() { return line_.sim(); }
    dkfsim::Meter& meter() { return line_.meter(1); }

    std::vector<TButton*> Buttons() {
        return {&form().ButtonM, &form().ButtonS, &form().Button1, &form().Button2};
    }
    bool AllButtonsEnabled() {
        for (TButton* b : Buttons())
            if (!b->Enabled()) return false;
        return true;
    }
    void ClickView() {
        // RunHandler puts an error thrown by the click into ShownErrors, where the tests look for
        // it.
        RunHandler(loop(), [this] { form().Button1.Click(); });
    }
    // The result of text() is dereferenced unchecked, so the code must be one the meter has a text
    // for.
    std::string Value(char code) { return dkfsim::padValue(*meter().text(code)); }
    // The five values as shown, and the cleared field after them.
    std::vector<std::string> AllValues() {
        return {"V реверс= " + Value('0') + " м3",
                "V прямой= " + Value('1') + " м3",
                "Т работы = " + Value('3') + " час.мин",
                "Q = " + Value('4') + " м3/ч",
                "Q = " + Value('6') + " %.",
                ""};
    }

    std::vector<std::string> shown;
    // Stays true once set, so a single enabled button during any value of the view fails the test
    // that reads it.
    bool buttonsEnabledWhileShown = false;
    // Optional hook with which a test acts at the moment a given text appears; it is also called
    // for empty texts.
    std::function<void(const std::string&)> onShown;

private:
    dkftest::SimPty line_;
    HeadlessForm app_;  // after the line: the port closes before the line goes
    std::string last_;
};

TEST_F(CurrentData, AnsweringMeterShowsTheFiveValuesInOrderThenClears) {
    ClickView();
    EXPECT_TRUE(loop().ShownErrors().empty());
    EXPECT_EQ(shown, AllValues());
    EXPECT_FALSE(buttonsEnabledWhileShown);
    EXPECT_TRUE(AllButtonsEnabled());
    // Five requests of three bytes, the same two bytes before each code digit. The literal is
    // split after \xFA because a hex escape takes in every hex digit that follows: "\xFA0" would
    // be read as one escape.
    EXPECT_EQ(sim().received(), std::string("\x80\xFA"
                                            "0\x80\xFA"
                                            "1\x80\xFA"
                                            "3\x80\xFA"
                                            "4\x80\xFA"
                                            "6"));
}

// failedSteps holds the step codes 0, 1, 3, 4 and 6, not positions: the flow is code 4 but the
// fourth value, index 3.
struct Faults {
    const char* what;
    std::function<void(dkfsim::Meter&)> set;
    std::vector<int> failedSteps;
};

// googletest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const Faults& f, std::ostream* os) {
    *os << f.what;
}

class CurrentDataFaults : public CurrentData, public ::testing::WithParamInterface<Faults> {};

TEST_P(CurrentDataFaults, UnansweredStepsShowTheirNumberAndTheViewGoesOn) {
    const Faults& f = GetParam();
    // Read from the meter before the fault is set, since these texts come from the same meter that
    // f.set changes.
    std::vector<std::string> expected = AllValues();
    expected.pop_back();  // the field is cleared by the window, not by the view
    const int steps[] = {0, 1, 3, 4, 6};
    std::vector<bool> answered(5, true);
    // Replaces the value at the position of each failed code. For {4}, steps[3] matches, so
    // expected[3] becomes "Ошибка в данных - 4" and the other four values stay, which is how the
    // test shows that the view continues past a failure.
    for (int i = 0; i < 5; ++i)
        for (int failed : f.failedSteps)
            if (steps[i] == failed) {
                expected[static_cast<size_t>(i)] = "Ошибка в данных - " + std::to_string(failed);
                answered[static_cast<size_t>(i)] = false;
            }
    f.set(meter());
    std::vector<std::string> handed;
    // Calls the view directly instead of clicking, to compare both what it hands over step by step
    // and what it returns.
    const std::vector<CurrentValue> values =
        ViewCurrentData(form().Line(), [&](const CurrentValue& v) { handed.push_back(v.text); });
    EXPECT_EQ(handed, expected);
    // Stops on a wrong count, because the loop below indexes steps, answered and expected by
    // position.
    ASSERT_EQ(values.size(), 5u);
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(values[i].step, steps[i]);
        EXPECT_EQ(values[i].answered, answered[i]) << "step " << steps[i];
        EXPECT_EQ(values[i].text, expected[i]);
    }
    EXPECT_TRUE(loop().ShownErrors().empty());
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
    // The click is posted to the loop, so it runs after the field has finished setting its text
    // and not from inside its observer. The flag limits it to the first value.
    onShown = [&](const std::string& t) {
        if (!clicked && !t.empty()) {
            clicked = true;
            loop().Post([this] { form().Disp.Click(); });
        }
    };
    ClickView();
    std::vector<std::string> expected = AllValues();
    // The extra clear lands between the first and second values, giving seven entries: value,
    // empty, four more values, empty.
    expected.insert(expected.begin() + 1, "");
    EXPECT_EQ(shown, expected);
}

TEST_F(CurrentData, DisconnectBetweenStepsEndsTheViewWithTheWriteError) {
    const std::string direct = AllValues()[1];
    // The disconnect is queued while the second value is shown, so it takes effect before the
    // request for code 3 is written.
    onShown = [&](const std::string& t) {
        if (t == direct) loop().Post([this] { form().btnDisconnectClick(&form()); });
    };
    ClickView();
    ASSERT_EQ(loop().ShownErrors().size(), 1u);
    EXPECT_EQ(loop().ShownErrors()[0], "Ошибка записи в порт");
    // The error skips the final clear, so the last value read stays in the field, while the
    // buttons are still enabled again.
    EXPECT_EQ(form().Disp.Text(), direct);
    EXPECT_TRUE(AllButtonsEnabled());
    EXPECT_EQ(sim().received(), std::string("\x80\xFA"
                                            "0\x80\xFA"
                                            "1"));
}

TEST_F(CurrentData, ClosedPortDoesNothing) {
    // The fixture's destructor closes the port once more, so Close has to tolerate a port that is
    // already closed.
    form().ComPort().Close();
    form().Disp.SetText("как было");
    // A marker: a click that went on to run a view would end with all the buttons enabled, and
    // this one would no longer be disabled.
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
