#include "phonebook/PhoneBook.h"

#include <cerrno>
#include <exception>

#include "app/Unit1.h"

namespace dkf {

namespace {
constexpr const char* kFileName = "Telekniga.txt";
// The book is never written shorter than this; the Windows version wrote exactly this many lines.
constexpr size_t kMinLines = 21;
}  // namespace

TextFile myFile;

void Teleknigaopen() {
    myFile = TextFile(kFileName);
    std::vector<std::string> lines;
    std::exception_ptr failure;
    try {
        lines = myFile.ReadLines();
    } catch (const EInOutError& e) {
        // No book yet is normal: the first save creates it.
        if (e.ErrorCode() != ENOENT) failure = std::current_exception();
    }
    for (const std::string& line : lines) {
        Form1->telefon.AddItem(line);
        Form1->Memo1.AddLine(line);
    }
    // Even without a book the link choice starts at "нет модема".
    Form1->telefon.SetItemIndex(0);
    if (failure) std::rethrow_exception(failure);
}

void TForm1::telefonChange(TObject* Sender) {
    (void)Sender;
    // Items 0 and 1 are "нет модема" and "модем"; typed text has no item.
    flag_GSM = telefon.ItemIndex() >= 2;
}

void TForm1::telefonDblClick(TObject* Sender) {
    (void)Sender;
    Memo1.SetVisible(true);
    telekniga.SetVisible(true);
}

void TForm1::teleknigaClick(TObject* Sender) {
    (void)Sender;
    Memo1.SetVisible(false);
    telekniga.SetVisible(false);
    // Every entry of the editor is kept; the link choice keeps its start-up copy until the next
    // start.
    std::vector<std::string> lines = Memo1.Lines();
    if (lines.size() < kMinLines) lines.resize(kMinLines);
    myFile.WriteLines(lines);
}

}  // namespace dkf
