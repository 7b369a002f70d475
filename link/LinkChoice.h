#pragma once
// The link to the meter, parsed once where a front end takes it: the meter on the line, a modem
// link already up, or a number to dial. The command line, the sites file and the history store
// write it as "none", "modem" or the number; the window's phone book box has texts of its own.
#include <optional>
#include <string>

namespace dkf {

struct LinkChoice {
    enum class Kind {
        None,    // the meter is on the line
        Modem,   // a modem link is already up
        Number,  // dial `entry`
        Other,   // a phone book entry without "+7": the port is only opened
    };
    Kind kind = Kind::None;
    // The phone book entry as chosen (Number, Other): the number, perhaps followed by a blank and
    // the subscriber's name. What is dialed is taken from it by DialCommand.
    std::string entry;

    bool Dialed() const { return kind == Kind::Number; }
    // "none", "modem", or the entry's number (its text up to the first blank).
    std::string Text() const;

    friend bool operator==(const LinkChoice&, const LinkChoice&) = default;
};

// The command line's and the sites file's text: none, modem, or +7 and ten digits.
std::optional<LinkChoice> ParseLinkChoice(const std::string& text);
// The window's phone book box: "нет модема", "модем", or an entry (dialed when it holds "+7").
LinkChoice WindowLinkChoice(const std::string& text);

}  // namespace dkf
