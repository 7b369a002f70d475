#include "app/Unit1.h"

// Join: the current-data view is plugged in here.
namespace dkf {
void TForm1::Button1Click(TObject*) {}
void TForm1::DispClick(TObject*) {}
}  // namespace dkf
