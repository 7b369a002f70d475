// The link choice: the command line's and the sites file's words, the window's box texts, and
// the one text the history store keeps for both.
#include <gtest/gtest.h>

#include "link/LinkChoice.h"

namespace {

using dkf::LinkChoice;
using Kind = dkf::LinkChoice::Kind;

TEST(LinkChoice, TheWordsOfTheCommandLineAreParsedAndWrittenBack) {
    struct Case {
        const char* text;
        bool accepted;
        Kind kind;
    };
    const Case cases[] = {
        {"none", true, Kind::None},
        {"modem", true, Kind::Modem},
        {"+79001234567", true, Kind::Number},
        {"нет модема", false, Kind::None},
        {"модем", false, Kind::None},
        {"+7900123456", false, Kind::None},
        {"+79001234567 Иванов", false, Kind::None},
        {"", false, Kind::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto link = dkf::ParseLinkChoice(c.text);
        ASSERT_EQ(link.has_value(), c.accepted);
        if (!link) continue;
        EXPECT_EQ(link->kind, c.kind);
        EXPECT_EQ(link->Dialed(), c.kind == Kind::Number);
        EXPECT_EQ(link->Text(), c.text);
    }
}

// The window's box holds its own texts and whole phone book entries; the store keeps the same
// words as for the command line, the number without the subscriber's name.
TEST(LinkChoice, TheWindowsBoxTextsBecomeTheSameChoices) {
    struct Case {
        const char* shown;
        Kind kind;
        const char* stored;
    };
    const Case cases[] = {
        {"нет модема", Kind::None, "none"},
        {"модем", Kind::Modem, "modem"},
        {"+79001234567 Иванов", Kind::Number, "+79001234567"},
        {"+79001234567", Kind::Number, "+79001234567"},
        {"8-900-123 Петров", Kind::Other, "8-900-123"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const LinkChoice link = dkf::WindowLinkChoice(c.shown);
        EXPECT_EQ(link.kind, c.kind);
        EXPECT_EQ(link.Text(), c.stored);
        // What is dialed is taken from the whole entry, as before.
        if (c.kind == Kind::Number) {
            EXPECT_EQ(link.entry, c.shown);
        }
    }
    EXPECT_EQ(dkf::WindowLinkChoice("нет модема"), *dkf::ParseLinkChoice("none"));
    EXPECT_EQ(dkf::WindowLinkChoice("модем"), *dkf::ParseLinkChoice("modem"));
}

}  // namespace
