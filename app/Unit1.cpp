/*
 * Builds the main window and joins it to the core: the constructor lays out and styles the
 * controls, WireEvents ties their events to the handlers, and FormCreate then fills in the
 * start-up state. The rest is the way back: the meter line and the archive readout call the
 * observer and view methods here, which write what they are told into controls. Some of these
 * methods also keep state that other handlers depend on, namely identified_, dialedEntry_ and
 * stopOffered_. Construction has to be complete before FormCreate, because its writes to the
 * period fields count on the change handlers being attached.
 */
#include "app/Unit1.h"

#include "output/Printing.h"
#include "output/Report.h"
#include "platform/DateUtils.h"
#include "platform/SysUtils.h"

namespace dkf {

namespace {
TFont Tahoma(int px, bool bold = false, TColor color = clWindowText) {
    return TFont{"Tahoma", px, bold, color};
}
}  // namespace

// A tick counts as 0.02, so 50 ticks give " 1.0", padded to four characters; 5000 ticks give
// "100.0", since the width is a minimum and cuts nothing off.
std::string FormatElapsed(Integer ticks) {
    return Format("%*.*f", 4, 1, ticks * 0.02);
}

// Members are built in the order the class declares them, so line_ has to stay declared ahead of
// readout_, which takes it by reference. The host is held by reference too and must outlive the
// form. The hour, day and month spinners reach one step past the real range on both sides, which
// lets a press at the limit still move the position: with month 12 held the position goes to 13,
// SpinnerStep sees 13 > 12 and steps forward into the next year.
TForm1::TForm1(const Host& host)
    : TControl("Form1", nullptr, TRect{0, 0, 688, 651}),
      Image1("Image1", this, {8, 8, 297, 73}),
      Label1("Label1", this, {376, 16, 300, 16}, "dkfstat: чтение архива расходомеров DKF-A"),
      Label2("Label2", this, {376, 32, 300, 16}, "RS-485: напрямую, через адаптер или GSM"),
      Label5("Label5", this, {376, 48, 300, 16}, "Справка: dkfstat --help, README"),
      GroupBox1("GroupBox1", this, {8, 83, 185, 103}, " N телефона GSM модемa ", clActiveCaption),
      telefon("telefon", &GroupBox1, {3, 18, 179, 21}),
      e1_DATA("e1_DATA", &GroupBox1, {3, 45, 179, 21}),
      times("times", &GroupBox1, {142, 72, 35, 21}),
      GroupBox2("GroupBox2", this, {199, 83, 105, 103}, "Выбор COM_порта", clFuchsia),
      cbPort("cbPort", &GroupBox2, {3, 18, 99, 21}),
      btnConnect("btnConnect", &GroupBox2, {16, 45, 65, 25}, "Connect"),
      btnDisconnect("btnDisconnect", &GroupBox2, {16, 76, 65, 25}, "Disconnect"),
      GroupBox3("GroupBox3", this, {8, 192, 296, 84}, "Адрес 485", clSkyBlue),
      Label3("Label3", &GroupBox3, {168, 13, 60, 13}, "Номер DKF"),
      Label9("Label9", &GroupBox3, {229, 13, 40, 13}, "Dу,мм"),
      Label6("Label6", &GroupBox3, {84, 45, 50, 13}, "<- клик"),
      Label7("Label7", &GroupBox3, {64, 64, 60, 13}, "для вызова"),
      e_Nomer("e_Nomer", &GroupBox3, {43, 25, 35, 33}, "1"),
      UpDown1("UpDown1", &GroupBox3, {12, 16, 25, 57}, 1, 31, 1),
      nomerdkf("nomerdkf", &GroupBox3, {160, 34, 49, 21}, "0000"),
      diameter("diameter", &GroupBox3, {224, 34, 41, 21}),
      e_DATA("e_DATA", &GroupBox3, {160, 61, 105, 21}),
      GroupBox4("GroupBox4", this, {8, 282, 297, 105},
                "  Установите  час, день, месяц, год начала отчета", clLime),
      cas_poyas("cas_poyas", &GroupBox4, {19, 29, 32, 21}, "0"),
      UpDown5("UpDown5", &GroupBox4, {49, 29, 24, 38}, -1, 24, 0),
      den31("den31", &GroupBox4, {79, 29, 33, 21}, "1"),
      UpDown4("UpDown4", &GroupBox4, {110, 31, 26, 36}, 0, 32, 1),
      mes12("mes12", &GroupBox4, {142, 29, 35, 21}, "1"),
      UpDown3("UpDown3", &GroupBox4, {176, 31, 25, 36}, 0, 13, 1),
      god("god", &GroupBox4, {207, 29, 41, 21}, "2016"),
      UpDown2("UpDown2", &GroupBox4, {249, 28, 26, 36}, 2000, 2100, 2014),
      DateTimePicker1("DateTimePicker1", &GroupBox4, {16, 73, 120, 21}),
      Label4("Label4", &GroupBox4, {160, 73, 80, 13}, "Часов в месяце"),
      NMEST("NMEST", &GroupBox4, {243, 70, 35, 21}),
      GroupBox5("GroupBox5", this, {8, 394, 170, 43}, "     Считать данные с DKF", clAqua),
      ButtonM("ButtonM", &GroupBox5, {16, 18, 65, 25}, "За месяц"),
      ButtonS("ButtonS", &GroupBox5, {87, 18, 65, 25}, "За сутки"),
      GroupBox7("GroupBox7", this, {184, 393, 120, 104}, "Вывод данных", clSilver),
      Button2("Button2", &GroupBox7, {24, 21, 65, 25}, "Отчет"),
      printerall("printerall", &GroupBox7, {3, 80, 114, 21}),
      R_Group1("R_Group1", this, {8, 443, 170, 54}, "Статистика (расход)", clAqua),
      RadioButton1("RadioButton1", this, {98, 470, 72, 17}, "прямой"),
      RadioButton2("RadioButton2", this, {20, 470, 72, 17}, "обратный"),
      GroupBox6("GroupBox6", this, {8, 503, 297, 88}, "                       Текущие данные DKF",
                clYellow),
      Disp("Disp", &GroupBox6, {12, 30, 272, 27}),
      Button1("Button1", &GroupBox6, {221, 63, 63, 25}, "Просмотр"),
      StringGrid1("StringGrid1", this, {336, 72, 321, 519}, 6, 34),
      Memo1("Memo1", this, {376, 97, 201, 279}),
      telekniga("telekniga", this, {508, 424, 73, 25}, "Сохранить"),
      Edit2("Edit2", this, {}),
      Edit3("Edit3", this, {}),
      host_(host),
      line_(host, *this),
      readout_(line_, *this) {
    SetColor(clHighlight);
    SetFont(Tahoma(11));

    // This order is the order of AllControls, from which the view makes its widgets, so a new
    // control has to be added here as well as to the class.
    for (TControl* c : std::initializer_list<TControl*>{
             &Image1, &Label1, &Label2, &Label5, &GroupBox1, &telefon, &e1_DATA, &times,
             &GroupBox2, &cbPort, &btnConnect, &btnDisconnect, &GroupBox3, &Label3, &Label9,
             &Label6, &Label7, &e_Nomer, &UpDown1, &nomerdkf, &diameter, &e_DATA, &GroupBox4,
             &cas_poyas, &UpDown5, &den31, &UpDown4, &mes12, &UpDown3, &god, &UpDown2,
             &DateTimePicker1, &Label4, &NMEST, &GroupBox5, &ButtonM, &ButtonS, &GroupBox7,
             &Button2, &printerall, &R_Group1, &RadioButton1, &RadioButton2, &GroupBox6, &Disp,
             &Button1, &StringGrid1, &Memo1, &telekniga, &Edit2, &Edit3}) {
        Register(*c);
    }

    for (TLabel* l : {&Label1, &Label2, &Label5}) l->SetFont(Tahoma(13, true, clWhite));
    for (TControl* c : std::initializer_list<TControl*>{&Label3, &Label9, &Label6, &Label7})
        c->SetColor(clSkyBlue);
    Label4.SetColor(clLime);

    telefon.SetDropDownCount(23);
    // These two fixed items must stay first and stay two: Teleknigaopen appends the book after
    // them, and telefonChange takes index 2 and up as a book entry.
    telefon.SetItems({"нет модема", "модем"});
    times.SetEnabled(false);
    times.SetFont(Tahoma(11, false, clBlack));

    std::vector<std::string> ports;
    for (int i = 1; i <= 9; ++i) ports.push_back("COM" + std::to_string(i));
    cbPort.SetItems(ports);
    cbPort.SetItemIndex(1);  // COM2
    btnDisconnect.SetEnabled(false);

    e_Nomer.SetFont(Tahoma(21));
    e_Nomer.SetMaxLength(2);
    e_Nomer.SetNumbersOnly(true);
    e_Nomer.SetReadOnly(true);
    // These four fields only display values that code writes. With nomerdkf closed to typing, the
    // serial that SaveReadout reads back from it is the one ShowSerial put there.
    nomerdkf.SetEnabled(false);
    diameter.SetEnabled(false);
    e_DATA.SetEnabled(false);
    NMEST.SetEnabled(false);

    Button2.SetFont(ReportFont());
    printerall.SetText("Выбор принтера");

    // Both buttons have the form as parent, not R_Group1, and so use form coordinates; the group
    // that makes them exclusive is therefore given explicitly.
    for (TRadioButton* r : {&RadioButton1, &RadioButton2}) {
        r->SetColor(clAqua);
        r->SetGroup({&RadioButton1, &RadioButton2});
    }
    RadioButton1.SetChecked(true);

    Disp.SetFont(Tahoma(16));

    StringGrid1.SetFont(Tahoma(9));
    StringGrid1.SetFixed(1, 0);
    StringGrid1.SetDefaultRowHeight(14);
    // One width for each of the six columns, 306 in all inside a grid 321 wide.
    StringGrid1.SetColWidths({50, 64, 50, 50, 42, 50});

    Memo1.SetVisible(false);
    telekniga.SetVisible(false);
    Edit2.SetVisible(false);
    Edit3.SetVisible(false);

    // Wired last, so no setter above can run a handler on a half-prepared form.
    WireEvents();
}

TForm1::~TForm1() = default;

// The two lambdas turn a member function into an event callback. Each callback holds a plain
// pointer to this form, so the form must stay at its address as long as its controls can raise
// events.
void TForm1::WireEvents() {
    auto click = [this](void (TForm1::*h)(TObject*)) {
        return [this, h](TObject* s) { (this->*h)(s); };
    };
    auto mouse = [this](void (TForm1::*h)(TObject*, TMouseButton, TShiftState, int, int)) {
        return [this, h](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
            (this->*h)(s, b, sh, x, y);
        };
    };
    e_Nomer.OnClick = click(&TForm1::e_NomerClick);
    UpDown1.OnMouseDown = mouse(&TForm1::UpDown1MouseDown);
    UpDown1.OnMouseUp = mouse(&TForm1::UpDown1MouseUp);
    cbPort.OnDropDown = click(&TForm1::cbPortDropDown);
    btnConnect.OnClick = click(&TForm1::btnConnectClick);
    btnDisconnect.OnClick = click(&TForm1::btnDisconnectClick);
    telefon.OnChange = click(&TForm1::telefonChange);
    telefon.OnDblClick = click(&TForm1::telefonDblClick);
    telekniga.OnClick = click(&TForm1::teleknigaClick);
    // These handlers lead to DateTimePicker1Change, which writes the same fields again through
    // WriteHeldDate. The recursion ends because only a changed text raises the event: once the
    // fields show the held date, the next write changes nothing.
    cas_poyas.OnChange = click(&TForm1::cas_poyasChange);
    den31.OnChange = click(&TForm1::den31Change);
    mes12.OnChange = click(&TForm1::mes12Change);
    god.OnChange = click(&TForm1::godChange);
    DateTimePicker1.OnChange = click(&TForm1::DateTimePicker1Change);
    DateTimePicker1.OnCloseUp = click(&TForm1::DateTimePicker1CloseUp);
    UpDown2.OnMouseUp = mouse(&TForm1::UpDown2MouseUp);
    UpDown3.OnMouseUp = mouse(&TForm1::UpDown3MouseUp);
    UpDown4.OnMouseUp = mouse(&TForm1::UpDown4MouseUp);
    UpDown5.OnMouseUp = mouse(&TForm1::UpDown5MouseUp);
    ButtonM.OnClick = click(&TForm1::ButtonMClick);
    ButtonS.OnClick = click(&TForm1::ButtonSClick);
    Button1.OnClick = click(&TForm1::Button1Click);
    Disp.OnClick = click(&TForm1::DispClick);
    Button2.OnClick = click(&TForm1::Button2Click);
    printerall.OnEnter = click(&TForm1::printerallEnter);
    printerall.OnSelect = click(&TForm1::printerallSelect);
}

void TForm1::FormCreate(TObject* Sender) {
    (void)Sender;
    // A step that fails shows its error; start-up carries on with the next one.
    RunHandler(Loop(), [this] { line_.t1_text(0); });
    RunHandler(Loop(), [this] { DateTimePicker1.SetDateTime(host_.Date()); });
    RunHandler(Loop(), [this] { BindDefaultPrinter(host_.printer); });
    RunHandler(Loop(), [this] { cbPortDropDown(this); });
    RunHandler(Loop(), [this] { line_.e1_text("COM_порт закрыт"); });
    // Off until a period has been worked out; DateTimePicker1Change turns both on.
    ButtonM.SetEnabled(false);
    ButtonS.SetEnabled(false);
    RunHandler(Loop(), [this] { Teleknigaopen(); });
    readout_.SetHeadings();
    // The held date has to be set before the fields are written, since the first changed field
    // already recomputes from it. With 5 March 2024 held, changing the year from "2016" to "2024"
    // makes the handler write "3" and "5" too, and the two writes after it find nothing to change.
    readout_.period.myDate = DateTimePicker1.Date();
    RunHandler(Loop(), [this] {
        Word y = 0;
        Word m = 0;
        Word d = 0;
        DecodeDate(readout_.period.myDate, y, m, d);
        god.SetText(std::to_string(y));
        mes12.SetText(std::to_string(m));
        den31.SetText(std::to_string(d));
    });
}

// Closing the window takes the link down by the same path as the Disconnect button.
void TForm1::FormClose(TObject* Sender) { btnDisconnectClick(Sender); }

void TForm1::Timer_errorTimer(TObject* Sender) {
    (void)Sender;
    line_.Timer_errorTimer();
}

// What the core shows.

void TForm1::StatusText(const std::string& text) { e1_DATA.SetText(text); }

void TForm1::ElapsedTicks(Integer ticks) { times.SetText(FormatElapsed(ticks)); }

void TForm1::PortOpened() {
    btnConnect.SetEnabled(false);
    cbPort.SetEnabled(false);
    btnDisconnect.SetEnabled(true);
}

// The entry is remembered at connection time, so that ModemHungUp can select it again whatever was
// chosen in the list meanwhile.
void TForm1::ModemConnected() {
    dialedEntry_ = telefon.ItemIndex();
    btnConnect.SetEnabled(false);
    cbPort.SetEnabled(false);
    btnDisconnect.SetEnabled(true);
}

void TForm1::ModemHungUp() { telefon.SetItemIndex(dialedEntry_); }

// Can arrive while ReadoutClick is still waiting for its readout to return; its own clean-up then
// repeats this caption and reset without harm. After the reset a click on the button no longer
// counts as a stop. The captions must match those of ButtonCaption.
void TForm1::PortClosing() {
    readout_.LinkClosed();
    if (stopOffered_ == ReadoutKind::Month) ButtonM.SetCaption("За месяц");
    if (stopOffered_ == ReadoutKind::Day) ButtonS.SetCaption("За сутки");
    stopOffered_.reset();
}

void TForm1::PortClosed() {
    ShowIdentification(Identification{});
    // Cleared separately, because ShowIdentification leaves this field alone when the archive is
    // unknown.
    e_DATA.SetText(" ");
    btnConnect.SetEnabled(true);
    cbPort.SetEnabled(true);
    btnDisconnect.SetEnabled(false);
}

void TForm1::ShowIdentification(const Identification& id) {
    ShowSerial(id);
    ShowDiameter(id);
    // Tests whether the answer is known, not what it is: a known "no archive" is shown, an unknown
    // one leaves the field as it was.
    if (id.archive) ShowArchive(id);
}

// The flag and the serial belong together: SaveReadout stores a table only when the flag is set
// and the serial is not empty.
void TForm1::ShowSerial(const Identification& id) {
    identified_ = id.answered;
    nomerdkf.SetText(id.serial);
}

void TForm1::ShowDiameter(const Identification& id) { diameter.SetText(id.diameter); }

void TForm1::ShowArchive(const Identification& id) {
    e_DATA.SetText(id.archive.value_or(false) ? "DKF с архивом" : "DKF без архива");
}

// The position shares its field with the archive text, so each overwrites the other, and
// PositionShown returns whichever was written last.
void TForm1::ShowPosition(const std::string& text) { e_DATA.SetText(text); }

std::string TForm1::PositionShown() { return e_DATA.Text(); }

void TForm1::ShowCell(int col, int row, const std::string& text) {
    StringGrid1.SetCells(col, row, text);
}

void TForm1::ShowRowCount(int rows) { StringGrid1.SetRowCount(rows); }

// Read afresh on each call. LockPeriodControls does not disable the direction buttons, so the
// answer can change during a readout.
bool TForm1::DirectFlow() { return RadioButton1.Checked(); }

}  // namespace dkf
