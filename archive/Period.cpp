#include "archive/Period.h"

#include "app/Unit1.h"

// Join: the period recomputation is plugged in here.
namespace dkf {
void TForm1::cas_poyasChange(TObject*) {}
void TForm1::den31Change(TObject*) {}
void TForm1::mes12Change(TObject*) {}
void TForm1::godChange(TObject*) {}
void TForm1::DateTimePicker1Change(TObject*) {}
void TForm1::DateTimePicker1CloseUp(TObject*) {}
void TForm1::UpDown2MouseUp(TObject*, TMouseButton, TShiftState, int, int) {}
void TForm1::UpDown3MouseUp(TObject*, TMouseButton, TShiftState, int, int) {}
void TForm1::UpDown4MouseUp(TObject*, TMouseButton, TShiftState, int, int) {}
void TForm1::UpDown5MouseUp(TObject*, TMouseButton, TShiftState, int, int) {}
}  // namespace dkf
