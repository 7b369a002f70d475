/*
 * Holds the state of a form's controls without drawing anything. Setters store a value and call
 * Changed, which runs the observers, so that whoever shows the control can refresh. The Click and
 * User methods stand for input: they do nothing on a disabled control, and otherwise update the
 * state and fire the On handlers. Program setters do not fire these handlers, except
 * TEdit::SetText, which fires OnChange.
 */
#include "platform/Controls.h"

#include <algorithm>
#include <cmath>

#include "platform/DateUtils.h"

namespace dkf {

TControl::TControl(std::string name, TControl* parent, TRect bounds)
    : name_(std::move(name)), parent_(parent), bounds_(bounds) {}

void TControl::SetBounds(const TRect& r) {
    if (r == bounds_) return;
    bounds_ = r;
    Changed();
}

void TControl::SetEnabled(bool v) {
    if (v == enabled_) return;
    enabled_ = v;
    Changed();
}

void TControl::SetVisible(bool v) {
    if (v == visible_) return;
    visible_ = v;
    Changed();
}

void TControl::SetColor(TColor c) {
    if (c == color_) return;
    color_ = c;
    Changed();
}

void TControl::SetFont(const TFont& f) {
    if (f == font_) return;
    font_ = f;
    Changed();
}

// Ids count upward and are not reused, so removing an old id cannot hit a later observer.
int TControl::AddObserver(std::function<void()> fn) {
    const int id = nextObserver_++;
    observers_.emplace(id, std::move(fn));
    return id;
}

void TControl::RemoveObserver(int id) { observers_.erase(id); }

void TControl::Changed() {
    // Copy: an observer may remove itself.
    auto copy = observers_;
    // An observer removed by another one during this loop still gets this call, and one added
    // meanwhile waits for the next change.
    for (auto& [id, fn] : copy) fn();
}

TLabel::TLabel(std::string name, TControl* parent, TRect bounds, std::string caption)
    : TControl(std::move(name), parent, bounds), caption_(std::move(caption)) {}

void TLabel::SetCaption(const std::string& c) {
    if (c == caption_) return;
    caption_ = c;
    Changed();
}

TGroupBox::TGroupBox(std::string name, TControl* parent, TRect bounds, std::string caption,
                     TColor color)
    : TControl(std::move(name), parent, bounds), caption_(std::move(caption)) {
    // No observer can be registered yet, so this only stores the color.
    SetColor(color);
}

void TGroupBox::SetCaption(const std::string& c) {
    if (c == caption_) return;
    caption_ = c;
    Changed();
}

TButton::TButton(std::string name, TControl* parent, TRect bounds, std::string caption)
    : TControl(std::move(name), parent, bounds), caption_(std::move(caption)) {}

void TButton::SetCaption(const std::string& c) {
    if (c == caption_) return;
    caption_ = c;
    Changed();
}

void TButton::Click() {
    if (Enabled() && Visible() && OnClick) OnClick(this);
}

TEdit::TEdit(std::string name, TControl* parent, TRect bounds, std::string text)
    : TControl(std::move(name), parent, bounds), text_(std::move(text)) {
    SetColor(clWindow);
}

void TEdit::SetText(const std::string& t) {
    // Also ends the recursion when an OnChange handler writes a corrected text back: the nested
    // call stops once the text no longer differs.
    if (t == text_) return;
    text_ = t;
    Changed();
    if (OnChange) OnChange(this);
}

void TEdit::SetReadOnly(bool v) {
    if (v == readOnly_) return;
    readOnly_ = v;
    Changed();
}

void TEdit::Click() {
    if (Enabled() && OnClick) OnClick(this);
}

TComboBox::TComboBox(std::string name, TControl* parent, TRect bounds)
    : TControl(std::move(name), parent, bounds) {
    SetColor(clWindow);
}

void TComboBox::SetItems(std::vector<std::string> items) {
    items_ = std::move(items);
    // An index into the old list means nothing in the new one. The text is left as it was.
    itemIndex_ = -1;
    Changed();
}

// Appending leaves existing indexes valid, so the selection stays.
void TComboBox::AddItem(const std::string& s) {
    items_.push_back(s);
    Changed();
}

void TComboBox::ClearItems() {
    items_.clear();
    itemIndex_ = -1;
    Changed();
}

// An index out of range counts as -1, which deselects but keeps the current text.
void TComboBox::SetItemIndex(int i) {
    if (i < -1 || i >= static_cast<int>(items_.size())) i = -1;
    itemIndex_ = i;
    if (i >= 0) text_ = items_[static_cast<size_t>(i)];
    Changed();
}

void TComboBox::SetText(const std::string& t) {
    text_ = t;
    // The first match wins: with items A, B, B the text B gives index 1. Text that is not in the
    // list is kept with index -1.
    auto it = std::find(items_.begin(), items_.end(), t);
    itemIndex_ = it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
    Changed();
}

void TComboBox::UserDropDown() {
    if (Enabled() && OnDropDown) OnDropDown(this);
}

void TComboBox::UserSelect(int index) {
    if (!Enabled() || index < 0 || index >= static_cast<int>(items_.size())) return;
    // Compared before SetItemIndex overwrites both values. Picking the current item again fires
    // OnSelect alone; a real change fires OnSelect and then OnChange.
    const bool changed = index != itemIndex_ || text_ != items_[static_cast<size_t>(index)];
    SetItemIndex(index);
    if (OnSelect) OnSelect(this);
    if (changed && OnChange) OnChange(this);
}

void TComboBox::UserType(const std::string& text) {
    if (!Enabled() || text == text_) return;
    text_ = text;
    // Typed text selects nothing, even when it equals an item, unlike SetText.
    itemIndex_ = -1;
    Changed();
    if (OnChange) OnChange(this);
}

void TComboBox::UserDblClick() {
    if (Enabled() && OnDblClick) OnDblClick(this);
}

void TComboBox::UserEnter() {
    if (Enabled() && OnEnter) OnEnter(this);
}

TUpDown::TUpDown(std::string name, TControl* parent, TRect bounds, int min, int max, int position)
    : TControl(std::move(name), parent, bounds), min_(min), max_(max), position_(position) {}

void TUpDown::SetPosition(int p) {
    // With a range of 0 to 10 and position 10, a step up asks for 11, is clamped to 10 and
    // notifies nobody. min_ must not exceed max_.
    p = std::clamp(p, min_, max_);
    if (p == position_) return;
    position_ = p;
    Changed();
}

void TUpDown::UserPress(bool up, TMouseButton button) {
    if (!Enabled()) return;
    // Only the left button steps, and it does so before OnMouseDown, so the handler sees the new
    // position.
    if (button == TMouseButton::mbLeft) SetPosition(position_ + (up ? 1 : -1));
    if (OnMouseDown) OnMouseDown(this, button, 0, 0, 0);
}

void TUpDown::UserRelease(TMouseButton button) {
    if (!Enabled()) return;
    if (OnMouseUp) OnMouseUp(this, button, 0, 0, 0);
}

TRadioButton::TRadioButton(std::string name, TControl* parent, TRect bounds, std::string caption)
    : TControl(std::move(name), parent, bounds), caption_(std::move(caption)) {}

void TRadioButton::SetChecked(bool v) {
    if (v == checked_) return;
    checked_ = v;
    Changed();
    if (v) {
        // The calls pass false, so they do not walk the group again. Unchecking a button checks no
        // other, so a group may have none checked.
        for (TRadioButton* other : group_) {
            if (other != this) other->SetChecked(false);
        }
    }
}

TStringGrid::TStringGrid(std::string name, TControl* parent, TRect bounds, int colCount,
                         int rowCount)
    : TControl(std::move(name), parent, bounds),
      colCount_(colCount),
      rowCount_(rowCount),
      colWidths_(static_cast<size_t>(colCount), 64) {
    SetColor(clWindow);
}

void TStringGrid::SetRowCount(int n) {
    if (n == rowCount_) return;
    // Cells past the new count stay stored and show again if the grid grows.
    rowCount_ = n;
    Changed();
}

std::string TStringGrid::Cells(int col, int row) const {
    auto it = cells_.find({col, row});
    return it == cells_.end() ? std::string() : it->second;
}

void TStringGrid::SetCells(int col, int row, const std::string& text) {
    // Looking the cell up creates it empty, so writing an empty text to an unset cell counts as no
    // change.
    auto& cell = cells_[{col, row}];
    if (cell == text) return;
    cell = text;
    Changed();
}

void TStringGrid::SetColWidths(std::vector<int> widths) {
    // With 3 columns, {100} becomes {100, 64, 64}; widths beyond the column count are dropped.
    widths.resize(static_cast<size_t>(colCount_), 64);
    colWidths_ = std::move(widths);
    Changed();
}

void TStringGrid::SetDefaultRowHeight(int h) {
    rowHeight_ = h;
    Changed();
}

void TStringGrid::SetFixed(int cols, int rows) {
    fixedCols_ = cols;
    fixedRows_ = rows;
    Changed();
}

TDateTimePicker::TDateTimePicker(std::string name, TControl* parent, TRect bounds, Kind kind)
    : TControl(std::move(name), parent, bounds), kind_(kind) {
    SetColor(clWindow);
}

void TDateTimePicker::SetDateTime(TDateTime v) {
    if (v == value_) return;
    value_ = v;
    Changed();
}

TDateTime TDateTimePicker::Date() const { return DateOf(value_); }

// Takes only the day from d; the time of day stays that of the current value.
void TDateTimePicker::SetDate(TDateTime d) { SetDateTime(DateOf(d) + TimeOf(value_)); }

void TDateTimePicker::UserChange(TDateTime v) {
    if (!Enabled() || v == value_) return;
    // Stored before OnChange runs, so the handler reads the new value.
    SetDateTime(v);
    if (OnChange) OnChange(this);
}

void TDateTimePicker::UserCloseUp() {
    if (Enabled() && OnCloseUp) OnCloseUp(this);
}

TMemo::TMemo(std::string name, TControl* parent, TRect bounds)
    : TControl(std::move(name), parent, bounds) {
    SetColor(clWindow);
}

void TMemo::SetLines(std::vector<std::string> lines) {
    if (lines == lines_) return;
    lines_ = std::move(lines);
    Changed();
}

void TMemo::AddLine(const std::string& s) {
    lines_.push_back(s);
    Changed();
}

}  // namespace dkf
