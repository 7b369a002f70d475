#include "app/Unit1.h"
#include "link/Connect.h"

// Join: the port list, connect and disconnect are plugged in by the link.
namespace dkf {
void TForm1::cbPortDropDown(TObject*) {}
void TForm1::btnConnectClick(TObject*) {}
void TForm1::btnDisconnectClick(TObject*) {}
}  // namespace dkf
