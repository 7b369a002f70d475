#pragma once
// Texts someone else wrote, shortened for a message.
#include <cstddef>
#include <string>

namespace dkf {

// At most `maxChars` characters of `s` (UTF-8 is cut between characters), and "…" where it was
// cut: a name or a value of any length echoed in a line that stays readable.
std::string Abridged(const std::string& s, size_t maxChars = 80);

}  // namespace dkf
