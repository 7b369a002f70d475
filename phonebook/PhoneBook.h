#pragma once
// The modem phone book "Telekniga.txt" in the working directory: loaded at start-up into the link
// choice `telefon` and the editor `Memo1`, saved from the editor by "Сохранить".
#include "platform/TextFile.h"

namespace dkf {

// The book's file; it keeps the encoding the book was read in, for the save.
extern TextFile myFile;

// Loads the book into the link choice and the editor and selects "нет модема". A missing file is
// an empty book; a file that cannot be read leaves the book empty and raises its error.
void Teleknigaopen();

}  // namespace dkf
