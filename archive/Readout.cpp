#include "app/Unit1.h"

// Join: the archive readout is plugged in here.
namespace dkf {
void TForm1::ButtonMClick(TObject*) {}
void TForm1::ButtonSClick(TObject*) {}
}  // namespace dkf
