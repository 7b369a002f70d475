#include "app/Unit1.h"

// Join: the report is plugged in here.
namespace dkf {
void TForm1::Button2Click(TObject*) {}
}  // namespace dkf
