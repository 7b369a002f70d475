#include "output/Printing.h"

#include "app/Unit1.h"

// Join: printing and the printer choice are plugged in here.
namespace dkf {
void BindDefaultPrinter() {}
void TForm1::printerallEnter(TObject*) {}
void TForm1::printerallSelect(TObject*) {}
}  // namespace dkf
