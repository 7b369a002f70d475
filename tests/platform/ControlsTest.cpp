/*
 * Exercises the controls directly, with no window shown, by calling them and watching their state
 * and events. Some calls act as the program does, such as SetText or SetItemIndex, and others as
 * the operator does, such as Click and the User methods. Whether a program call raises OnChange
 * depends on the control: an edit reports a new text, while a combo box keeps quiet about a new
 * index.
 */
#include <gtest/gtest.h>

#include "platform/Controls.h"

namespace dkf {
namespace {

TEST(Controls, EditChangeFiresOnlyOnRealChange) {
    TEdit e("e", nullptr, {}, "1");
    int changes = 0;
    int redraws = 0;
    e.OnChange = [&](TObject*) { ++changes; };
    e.AddObserver([&] { ++redraws; });
    // The edit was built with "1", so this is no change; of the two calls with "2" further down,
    // only the first one counts.
    e.SetText("1");
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(redraws, 0);
    e.SetText("2");
    e.SetText("2");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(redraws, 1);
}

TEST(Controls, DisabledOrHiddenButtonIgnoresClicks) {
    TButton b("b", nullptr, {}, "x");
    int clicks = 0;
    b.OnClick = [&](TObject*) { ++clicks; };
    // Each flag has to block a click alone: the first click meets a disabled but visible button,
    // the second an enabled but hidden one.
    b.SetEnabled(false);
    b.Click();
    b.SetEnabled(true);
    b.SetVisible(false);
    b.Click();
    EXPECT_EQ(clicks, 0);
    b.SetVisible(true);
    b.Click();
    EXPECT_EQ(clicks, 1);
}

TEST(Controls, UpDownPressMovesWithinLimitsAndRightButtonDoesNot) {
    TUpDown u("u", nullptr, {}, 2000, 2100, 2100);
    std::vector<int> released;
    // Records the position at release, which the right button reports too, hence three entries: up
    // from the maximum stays at 2100, left down gives 2099, right down leaves 2099.
    u.OnMouseUp = [&](TObject*, TMouseButton, TShiftState, int, int) {
        released.push_back(u.Position());
    };
    u.UserPress(true);  // at the maximum: stays
    u.UserRelease();
    u.UserPress(false);
    u.UserRelease();
    u.UserPress(false, TMouseButton::mbRight);
    u.UserRelease(TMouseButton::mbRight);
    EXPECT_EQ(released, (std::vector<int>{2100, 2099, 2099}));
}

TEST(Controls, ComboBoxCodeSelectionIsSilentOperatorSelectionIsNot) {
    TComboBox c("c", nullptr, {});
    c.SetItems({"нет модема", "модем", "+71234567890 Иванов"});
    int changes = 0;
    c.OnChange = [&](TObject*) { ++changes; };
    c.SetItemIndex(0);
    EXPECT_EQ(c.Text(), "нет модема");
    EXPECT_EQ(changes, 0);
    c.UserSelect(2);
    EXPECT_EQ(c.ItemIndex(), 2);
    EXPECT_EQ(c.Text(), "+71234567890 Иванов");
    // Typing drops the chosen item, so the index becomes -1, and it is the second change after
    // UserSelect.
    c.UserType("+7999");
    EXPECT_EQ(c.ItemIndex(), -1);
    EXPECT_EQ(changes, 2);
}

TEST(Controls, RadioButtonsOfAGroupExcludeEachOther) {
    TRadioButton r1("r1", nullptr, {}, "прямой");
    TRadioButton r2("r2", nullptr, {}, "обратный");
    r1.SetGroup({&r1, &r2});
    r2.SetGroup({&r1, &r2});
    r1.SetChecked(true);
    r2.Click();
    EXPECT_FALSE(r1.Checked());
    EXPECT_TRUE(r2.Checked());
}

TEST(Controls, GridKeepsCellsBeyondRowCount) {
    TStringGrid g("g", nullptr, {}, 6, 31);
    // With 31 rows the last index is 30, yet row 33 must be stored and reappear once the count of
    // 34 includes it. A cell never set reads as empty.
    g.SetCells(1, 33, "0");
    g.SetRowCount(34);
    EXPECT_EQ(g.Cells(1, 33), "0");
    EXPECT_EQ(g.Cells(2, 33), "");
}

}  // namespace
}  // namespace dkf
