#include "platform/Abridged.h"

namespace dkf {

std::string Abridged(const std::string& s, size_t maxChars) {
    size_t chars = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // A character starts at every byte that does not continue one.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (chars++ == maxChars) return s.substr(0, i) + "\u2026";
    }
    return s;
}

}  // namespace dkf
