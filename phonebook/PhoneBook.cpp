#include "phonebook/PhoneBook.h"

#include <cerrno>

namespace dkf {

namespace {
// The Windows version wrote exactly this many lines.
constexpr size_t kMinLines = 21;
}  // namespace

std::vector<std::string> PhoneBook::Teleknigaopen() {
    try {
        return myFile.ReadLines(kMaxBytes);
    } catch (const EInOutError& e) {
        // No book yet is normal: the first save creates it.
        if (e.ErrorCode() != ENOENT) throw;
    }
    return {};
}

void PhoneBook::Save(std::vector<std::string> lines) const {
    if (lines.size() < kMinLines) lines.resize(kMinLines);
    myFile.WriteLines(lines);
}

}  // namespace dkf
