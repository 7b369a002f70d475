// Handlers of the phone book: the link choice and its editor.
#include <exception>

#include "app/Unit1.h"

namespace dkf {

// Loads the book into the link choice and the editor and selects "нет модема". A book that cannot
// be read leaves both empty and its error is shown.
void TForm1::Teleknigaopen() {
    std::vector<std::string> lines;
    std::exception_ptr failure;
    try {
        lines = book_.Teleknigaopen();
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    // Each control changes once: a view redraws on every change, so line by line would cost
    // the square of the book's length.
    std::vector<std::string> items = telefon.Items();
    items.insert(items.end(), lines.begin(), lines.end());
    telefon.SetItems(std::move(items));
    Memo1.SetLines(std::move(lines));
    // Even without a book the link choice starts at "нет модема".
    telefon.SetItemIndex(0);
    if (failure) std::rethrow_exception(failure);
}

void TForm1::telefonChange(TObject* Sender) {
    (void)Sender;
    // Items 0 and 1 are "нет модема" and "модем"; typed text has no item.
    line_.SetModemFlag(telefon.ItemIndex() >= 2);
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
    book_.Save(Memo1.Lines());
}

}  // namespace dkf
