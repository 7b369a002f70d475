#pragma once
// Toolkit-free state of the window's controls. The handlers read and write these objects; the Qt
// view only draws them and forwards the operator's input. Every property change notifies the view
// observers; the control's own events (OnChange, OnClick, ...) fire as the operator would see them:
// a change event only when the value really changes.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/Types.h"

namespace dkf {

// Colours: 0x00BBGGRR, or a system colour (high byte 0xFF, low byte the system index).
using TColor = std::uint32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clSkyBlue = 0xF0CAA6;
constexpr TColor clActiveCaption = 0xFF000002;
constexpr TColor clBtnFace = 0xFF00000F;
constexpr TColor clWindow = 0xFF000005;
constexpr TColor clWindowText = 0xFF000008;
constexpr TColor clHighlight = 0xFF00000D;
inline bool IsSystemColor(TColor c) { return (c & 0xFF000000u) == 0xFF000000u; }

struct TFont {
    std::string Name = "Tahoma";
    int HeightPx = 11;  // character height in pixels (8 pt at 96 dpi is 11 px)
    bool Bold = false;
    TColor Color = clWindowText;
    bool operator==(const TFont&) const = default;
};

struct TRect {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool operator==(const TRect&) const = default;
};

enum class TMouseButton { mbLeft, mbRight, mbMiddle };
using TShiftState = unsigned;

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TMouseEvent =
    std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;

class TControl : public TObject {
public:
    TControl(std::string name, TControl* parent, TRect bounds);
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;

    const std::string& Name() const { return name_; }
    TControl* Parent() const { return parent_; }
    const TRect& Bounds() const { return bounds_; }
    void SetBounds(const TRect& r);

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool v);
    bool Visible() const { return visible_; }
    void SetVisible(bool v);
    TColor Color() const { return color_; }
    void SetColor(TColor c);
    const TFont& Font() const { return font_; }
    void SetFont(const TFont& f);
    Integer Tag() const { return tag_; }
    void SetTag(Integer t) { tag_ = t; }  // not drawn

    // View observers: called after any drawn property changed.
    int AddObserver(std::function<void()> fn);
    void RemoveObserver(int id);

protected:
    void Changed();

private:
    std::string name_;
    TControl* parent_;
    TRect bounds_;
    bool enabled_ = true;
    bool visible_ = true;
    TColor color_ = clBtnFace;
    TFont font_;
    Integer tag_ = 0;
    int nextObserver_ = 1;
    std::map<int, std::function<void()>> observers_;
};

class TLabel : public TControl {
public:
    TLabel(std::string name, TControl* parent, TRect bounds, std::string caption);
    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& c);

private:
    std::string caption_;
};

class TGroupBox : public TControl {
public:
    TGroupBox(std::string name, TControl* parent, TRect bounds, std::string caption, TColor color);
    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& c);

private:
    std::string caption_;
};

class TImage : public TControl {
public:
    using TControl::TControl;
};

class TButton : public TControl {
public:
    TButton(std::string name, TControl* parent, TRect bounds, std::string caption);
    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& c);
    TNotifyEvent OnClick;
    // The operator's click: runs OnClick only when the button is enabled and shown.
    void Click();

private:
    std::string caption_;
};

class TEdit : public TControl {
public:
    TEdit(std::string name, TControl* parent, TRect bounds, std::string text = "");
    const std::string& Text() const { return text_; }
    // Fires OnChange only when the text really changes, from code or from the operator.
    void SetText(const std::string& t);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool v);
    int MaxLength() const { return maxLength_; }
    void SetMaxLength(int n) { maxLength_ = n; }
    bool NumbersOnly() const { return numbersOnly_; }
    void SetNumbersOnly(bool v) { numbersOnly_ = v; }
    TNotifyEvent OnChange;
    TNotifyEvent OnClick;
    void Click();

private:
    std::string text_;
    bool readOnly_ = false;
    int maxLength_ = 0;
    bool numbersOnly_ = false;
};

class TComboBox : public TControl {
public:
    TComboBox(std::string name, TControl* parent, TRect bounds);
    const std::vector<std::string>& Items() const { return items_; }
    void SetItems(std::vector<std::string> items);  // selection cleared, text kept
    void AddItem(const std::string& s);
    void ClearItems();
    int ItemIndex() const { return itemIndex_; }
    // Selection from code: the text follows the item; no OnChange (as the window framework does).
    void SetItemIndex(int i);
    const std::string& Text() const { return text_; }
    void SetText(const std::string& t);  // from code: no OnChange; selects a matching item
    int DropDownCount() const { return dropDownCount_; }
    void SetDropDownCount(int n) { dropDownCount_ = n; }

    TNotifyEvent OnChange;    // the operator changed the selection or typed
    TNotifyEvent OnSelect;    // the operator chose an item of the list
    TNotifyEvent OnDropDown;  // the list is about to open
    TNotifyEvent OnDblClick;
    TNotifyEvent OnEnter;  // the box receives the focus

    // The operator's actions, as the view forwards them.
    void UserDropDown();
    void UserSelect(int index);
    void UserType(const std::string& text);
    void UserDblClick();
    void UserEnter();

private:
    std::vector<std::string> items_;
    int itemIndex_ = -1;
    std::string text_;
    int dropDownCount_ = 8;
};

class TUpDown : public TControl {
public:
    TUpDown(std::string name, TControl* parent, TRect bounds, int min, int max, int position);
    int Min() const { return min_; }
    int Max() const { return max_; }
    int Position() const { return position_; }
    void SetPosition(int p);  // clamped to Min..Max
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;
    // An arrow pressed with the left button moves the position by one (within the limits) and
    // fires OnMouseDown; the release fires OnMouseUp. Other buttons leave the position alone.
    void UserPress(bool up, TMouseButton button = TMouseButton::mbLeft);
    void UserRelease(TMouseButton button = TMouseButton::mbLeft);

private:
    int min_, max_, position_;
};

class TRadioButton : public TControl {
public:
    TRadioButton(std::string name, TControl* parent, TRect bounds, std::string caption);
    const std::string& Caption() const { return caption_; }
    bool Checked() const { return checked_; }
    // Checking one button unchecks the others of its group.
    void SetChecked(bool v);
    void SetGroup(std::vector<TRadioButton*> group) { group_ = std::move(group); }
    void Click() {
        if (Enabled()) SetChecked(true);
    }

private:
    std::string caption_;
    bool checked_ = false;
    std::vector<TRadioButton*> group_;
};

class TStringGrid : public TControl {
public:
    TStringGrid(std::string name, TControl* parent, TRect bounds, int colCount, int rowCount);
    int ColCount() const { return colCount_; }
    int RowCount() const { return rowCount_; }
    void SetRowCount(int n);
    // Cells keep their text whatever the row count; rows beyond it are only not shown.
    std::string Cells(int col, int row) const;
    void SetCells(int col, int row, const std::string& text);
    int ColWidth(int col) const { return colWidths_.at(static_cast<size_t>(col)); }
    void SetColWidths(std::vector<int> widths);
    int DefaultRowHeight() const { return rowHeight_; }
    void SetDefaultRowHeight(int h);
    int FixedCols() const { return fixedCols_; }
    int FixedRows() const { return fixedRows_; }
    void SetFixed(int cols, int rows);

private:
    int colCount_, rowCount_;
    std::map<std::pair<int, int>, std::string> cells_;
    std::vector<int> colWidths_;
    int rowHeight_ = 24;
    int fixedCols_ = 1, fixedRows_ = 1;
};

class TDateTimePicker : public TControl {
public:
    enum class Kind { dtkDate, dtkTime };
    TDateTimePicker(std::string name, TControl* parent, TRect bounds, Kind kind = Kind::dtkDate);
    Kind PickerKind() const { return kind_; }
    TDateTime DateTime() const { return value_; }
    // From code: no OnChange.
    void SetDateTime(TDateTime v);
    TDateTime Date() const;  // the calendar date only
    void SetDate(TDateTime d);  // keeps the time of day
    TNotifyEvent OnChange;   // the operator changed the date (keyboard or calendar)
    TNotifyEvent OnCloseUp;  // the drop-down calendar closed
    void UserChange(TDateTime v);
    void UserCloseUp();

private:
    Kind kind_;
    TDateTime value_ = 0;
};

class TMemo : public TControl {
public:
    TMemo(std::string name, TControl* parent, TRect bounds);
    // Logical lines: a line wrapped on screen is still one line here.
    const std::vector<std::string>& Lines() const { return lines_; }
    void SetLines(std::vector<std::string> lines);
    void AddLine(const std::string& s);
    bool WordWrap() const { return wordWrap_; }
    void SetWordWrap(bool v) { wordWrap_ = v; }

private:
    std::vector<std::string> lines_;
    bool wordWrap_ = true;
};

}  // namespace dkf
