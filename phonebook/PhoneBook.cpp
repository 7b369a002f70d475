#include "phonebook/PhoneBook.h"

#include "app/Unit1.h"

// Join: the phone book is plugged in here.
namespace dkf {
void Teleknigaopen() {}
void TForm1::telefonChange(TObject*) {}
void TForm1::telefonDblClick(TObject*) {}
void TForm1::teleknigaClick(TObject*) {}
}  // namespace dkf
