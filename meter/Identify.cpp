#include "app/Unit1.h"

// Join: identification is plugged in by the meter protocol.
namespace dkf {
void TForm1::e_NomerClick(TObject*) {}
void TForm1::UpDown1MouseDown(TObject*, TMouseButton, TShiftState, int, int) {}
void TForm1::UpDown1MouseUp(TObject*, TMouseButton, TShiftState, int, int) {}
}  // namespace dkf
