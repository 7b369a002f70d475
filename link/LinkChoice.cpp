/*
 * Converts between texts and LinkChoice: the strict parser returns nothing for a text it does not
 * know, while the window's accepts whatever it gets and leaves checking the number to the dialing.
 */
#include "link/LinkChoice.h"

#include <algorithm>

namespace dkf {

std::string LinkChoice::Text() const {
    switch (kind) {
        case Kind::None:
            return "none";
        case Kind::Modem:
            return "modem";
        case Kind::Number:
        case Kind::Other:
            break;
    }
    // Without a blank, find gives npos and substr takes the whole entry; "+70000000000 Depot"
    // gives "+70000000000".
    return entry.substr(0, entry.find(' '));
}

std::optional<LinkChoice> ParseLinkChoice(const std::string& text) {
    if (text == "none") return LinkChoice{};
    if (text == "modem") return LinkChoice{LinkChoice::Kind::Modem, {}};
    const bool number =
        text.size() == 12 && text.compare(0, 2, "+7") == 0 &&
        std::all_of(text.begin() + 2, text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!number) return std::nullopt;
    return LinkChoice{LinkChoice::Kind::Number, text};
}

LinkChoice WindowLinkChoice(const std::string& text) {
    if (text == "нет модема") return LinkChoice{};
    if (text == "модем") return LinkChoice{LinkChoice::Kind::Modem, {}};
    // The "+7" may stand anywhere, so an entry with a name ahead of it is dialed too.
    if (text.find("+7") != std::string::npos) return LinkChoice{LinkChoice::Kind::Number, text};
    return LinkChoice{LinkChoice::Kind::Other, text};
}

}  // namespace dkf
