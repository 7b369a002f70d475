#pragma once
// The main window: every control of the layout as a toolkit-free state object, and the handlers.
// A handler reads controls, calls the session's core (the meter line, the archive readout, the
// phone book, the report) and writes controls; the core reports back through the views this
// form implements.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/Readout.h"
#include "meter/MeterLine.h"
#include "phonebook/PhoneBook.h"
#include "platform/Controls.h"
#include "platform/Host.h"

namespace dkf {

class HistoryStore;
struct ReadContext;

// The text the elapsed-time field shows for a tick count: "%*.*f", width 4, 1 decimal.
std::string FormatElapsed(Integer ticks);

class TForm1 : public TControl,
               private LineObserver,
               private IdentifyView,
               private ReadoutView {
public:
    explicit TForm1(const Host& host);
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

    // Hidden: the resolution of the last report's printer.
    TEdit Edit2, Edit3;

    // The session's core.
    const Host& host() const { return host_; }
    EventLoop& Loop() const { return host_.loop; }
    MeterLine& Line() { return line_; }
    TBComPort& ComPort() { return line_.Port(); }
    ArchiveReadout& Readout() { return readout_; }

    // Ports put ahead of the ports found on the machine (the demo's simulated meter).
    void SetExtraPorts(std::vector<std::string> ports) { extraPorts_ = std::move(ports); }
    // Every report into this PDF file instead of a printer; empty (the default) prints.
    void SetReportPdfPath(std::string path) { reportPdf_ = std::move(path); }
    // Every readout's table is saved into the history store at this path; empty (the default):
    // nothing is saved.
    void SetHistoryPath(std::string path) { historyPath_ = std::move(path); }
    // Shows an identification as a click on the address would (a kept one, in tests).
    void ShowIdentification(const Identification& id);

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
    // A value typed into the hour, day, month or year field and confirmed (Enter, or leaving the
    // field): it becomes the held period's, the day kept within the month. A value out of range
    // gives the field its held value back; a year that is no integer is the runtime's error.
    void PeriodTyped(TEdit& field, const std::string& text);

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

    // Period.
    void WriteHeldDate();
    void TakePickerDate();
    void SpinnerStep(TUpDown& spinner, TEdit& field, PeriodUnit unit);
    // Readout.
    void ReadoutClick(ReadoutKind kind);
    TButton& ReadoutButton(ReadoutKind kind);
    void LockPeriodControls(bool locked);
    void SaveReadout(ReadoutKind kind, TDateTime started);
    // The status of a readout that ended before its first interval: why the table is empty.
    std::string EmptyTableText(const ReadoutResult& r) const;
    void KeepIdentification(const Identification& id, TDateTime started);
    // Hands the history store and how the reading was taken to `save`; a store that cannot be
    // written is told on the status line. Nothing when no store is set.
    void ToHistory(const std::function<void(HistoryStore&, const ReadContext&)>& save,
                   TDateTime started, const char* notSaved = "Не сохранено в журнал: ");
    // Phone book.
    void Teleknigaopen();

    // LineObserver.
    void StatusText(const std::string& text) override;
    void ElapsedTicks(Integer ticks) override;
    void PortOpened() override;
    void ModemConnected() override;
    void ModemHungUp() override;
    void PortClosing() override;
    void PortClosed() override;
    // IdentifyView.
    void ShowSerial(const Identification& id) override;
    void ShowDiameter(const Identification& id) override;
    void ShowArchive(const Identification& id) override;
    // ReadoutView.
    void ShowPosition(const std::string& text) override;
    std::string PositionShown() override;
    void ShowCell(int col, int row, const std::string& text) override;
    void ShowRowCount(int rows) override;
    bool DirectFlow() override;

    std::string caption_ = kCaption;
    std::vector<TControl*> all_;

    const Host& host_;
    MeterLine line_;
    ArchiveReadout readout_;
    PhoneBook book_;
    std::vector<std::string> extraPorts_;
    std::string reportPdf_;
    std::string historyPath_;
    bool identified_ = false;                 // the serial field shows an identified meter
    Integer dialedEntry_ = 0;                 // the phone book entry of the last modem link
    std::optional<ReadoutKind> stopOffered_;  // the readout button that shows "Стоп"
    bool disconnecting_ = false;              // a Disconnect is hanging up
};

}  // namespace dkf
