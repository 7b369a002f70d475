#pragma once
// The main window: every control of the layout as a toolkit-free state object, the serial port
// component and the handlers. Handlers live beside the subsystem they belong to (link/, meter/,
// archive/, output/, phonebook/); this header declares them all.
#include <memory>

#include "app/Globals.h"
#include "platform/Controls.h"
#include "serial/BCPort.h"

namespace dkf {

class TForm1 : public TControl {
public:
    TForm1();
    ~TForm1() override;

    static constexpr const char* kCaption =
        "Программа для снятия  статистики с DKF-A  (версия 1.8.1)";
    const std::string& Caption() const { return caption_; }
    int ClientWidth() const { return 688; }
    int ClientHeight() const { return 651; }

    // Top strip.
    TImage Image1;
    TLabel Label1, Label2, Label5;

    // Link group.
    TGroupBox GroupBox1;
    TComboBox telefon;
    TEdit e1_DATA;
    TEdit times;

    // Port group.
    TGroupBox GroupBox2;
    TComboBox cbPort;
    TButton btnConnect;
    TButton btnDisconnect;

    // Address group.
    TGroupBox GroupBox3;
    TLabel Label3, Label9, Label6, Label7;
    TEdit e_Nomer;
    TUpDown UpDown1;
    TEdit nomerdkf;
    TEdit diameter;
    TEdit e_DATA;

    // Period group.
    TGroupBox GroupBox4;
    TEdit cas_poyas;
    TUpDown UpDown5;
    TEdit den31;
    TUpDown UpDown4;
    TEdit mes12;
    TUpDown UpDown3;
    TEdit god;
    TUpDown UpDown2;
    TDateTimePicker DateTimePicker1;
    TLabel Label4;
    TEdit NMEST;

    // Readout, output, direction, current data.
    TGroupBox GroupBox5;
    TButton ButtonM;
    TButton ButtonS;
    TGroupBox GroupBox7;
    TButton Button2;
    TComboBox printerall;
    TGroupBox R_Group1;
    TRadioButton RadioButton1;
    TRadioButton RadioButton2;
    TGroupBox GroupBox6;
    TEdit Disp;
    TButton Button1;

    // Right side.
    TStringGrid StringGrid1;
    TMemo Memo1;
    TButton telekniga;

    // Hidden holders of state.
    TEdit edit_V1, edit_C1, edit_M1;
    TButton Arhiv;
    TDateTimePicker DateTimePicker2;
    TDateTimePicker DateTimePicker3;
    TEdit Edit2, Edit3;

    // Non-visual.
    std::unique_ptr<TBComPort> BComPort1;

    // Every control, in creation order (the view builds one widget per entry).
    const std::vector<TControl*>& AllControls() const { return all_; }

    // Start-up and shutdown.
    void FormCreate(TObject* Sender);
    void FormClose(TObject* Sender);
    void Timer_errorTimer(TObject* Sender);

    // Identification.
    void e_NomerClick(TObject* Sender);
    void UpDown1MouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    void UpDown1MouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);

    // Link.
    void cbPortDropDown(TObject* Sender);
    void btnConnectClick(TObject* Sender);
    void btnDisconnectClick(TObject* Sender);

    // Phone book.
    void telefonChange(TObject* Sender);
    void telefonDblClick(TObject* Sender);
    void teleknigaClick(TObject* Sender);

    // Period.
    void cas_poyasChange(TObject* Sender);
    void den31Change(TObject* Sender);
    void mes12Change(TObject* Sender);
    void godChange(TObject* Sender);
    void DateTimePicker1Change(TObject* Sender);
    void DateTimePicker1CloseUp(TObject* Sender);
    void UpDown2MouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    void UpDown3MouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    void UpDown4MouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    void UpDown5MouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);

    // Readout.
    void ButtonMClick(TObject* Sender);
    void ButtonSClick(TObject* Sender);

    // Output.
    void Button1Click(TObject* Sender);
    void DispClick(TObject* Sender);
    void Button2Click(TObject* Sender);
    void printerallEnter(TObject* Sender);
    void printerallSelect(TObject* Sender);

private:
    void Register(TControl& c) { all_.push_back(&c); }
    void WireEvents();

    std::string caption_ = kCaption;
    std::vector<TControl*> all_;
};

}  // namespace dkf
