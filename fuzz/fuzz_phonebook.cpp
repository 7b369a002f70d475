// Any bytes as the phone book: loaded, saved and loaded again, the book keeps its entries (the
// save pads it to 21 lines). A file the book refuses must be refused with EInOutError.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "phonebook/PhoneBook.h"

namespace {

const std::string& BookPath() {
    static const std::string path = [] {
        char dir[] = "/tmp/dkf-fuzz-book-XXXXXX";
        if (!mkdtemp(dir)) abort();
        return std::string(dir) + "/Telekniga.txt";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = BookPath();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) abort();
    }
    std::vector<std::string> first;
    try {
        dkf::PhoneBook book(path);
        first = book.Teleknigaopen();
        book.Save(first);
    } catch (const dkf::EInOutError&) {
        // Only a book over the size limit may be refused here.
        if (size <= dkf::PhoneBook::kMaxBytes) abort();
        return 0;
    }
    const std::vector<std::string> second = dkf::PhoneBook(path).Teleknigaopen();
    std::vector<std::string> expected = first;
    if (expected.size() < 21) expected.resize(21);
    if (second != expected) {
        std::fprintf(stderr, "entries changed by a save: %zu -> %zu\n", first.size(),
                     second.size());
        abort();
    }
    return 0;
}
