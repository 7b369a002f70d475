#pragma once
// The modem phone book "Telekniga.txt" in the working directory: one entry per line, loaded at
// start-up into the link choice and the editor, saved from the editor.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/TextFile.h"

namespace dkf {

class PhoneBook {
public:
    static constexpr const char* kFileName = "Telekniga.txt";
    // A book is a few dozen lines; a larger file is no book and is refused rather than shown.
    static constexpr std::size_t kMaxBytes = TextFile::kMaxBytes;
    explicit PhoneBook(std::string path = kFileName) : myFile(std::move(path)) {}

    // Every entry of the book. A missing file is an empty book; a file that cannot be read, is
    // not a regular file or is larger than kMaxBytes raises its error.
    std::vector<std::string> Teleknigaopen();
    // Writes the entries in the encoding the book was read in; the book is never written
    // shorter than 21 lines.
    void Save(std::vector<std::string> lines) const;

private:
    TextFile myFile;  // keeps the encoding the book was read in, for the save
};

}  // namespace dkf
