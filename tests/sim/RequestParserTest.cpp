#include <gtest/gtest.h>

#include "sim/RequestParser.h"

using dkfsim::Request;
using dkfsim::RequestParser;

namespace {

// Frames found in a byte stream, written as "address:code" or "address:@record".
std::vector<std::string> frames(const std::string& stream) {
    RequestParser parser;
    std::vector<std::string> out;
    for (char c : stream) {
        if (auto r = parser.feed(static_cast<std::uint8_t>(c))) {
            // Appended piece by piece: g++ 12 at -O3 warns (-Wrestrict) on "@" + std::string.
            std::string frame = std::to_string(r->address) + ":";
            if (r->command == dkfsim::kSelectRecord) {
                frame += '@';
                frame += std::to_string(r->record);
            } else {
                frame += r->code;
            }
            out.push_back(frame);
        }
    }
    return out;
}

}  // namespace

TEST(RequestParser, FindsFramesAndSkipsTheRest) {
    struct Case {
        std::string stream;
        std::vector<std::string> want;
    } cases[] = {
        {"\x80\xFAN", {"1:N"}},
        {"\x9E\xFA"
         "7",
         {"31:7"}},
        {"\x80\xF5"
         "1831",
         {"1:@1831"}},
        {"\x80\xF5"
         "8927\x81\xFAQ",
         {"1:@8927", "2:Q"}},
        {std::string("\x00\x01\x7F\x9F\xFA"
                     "N",
                     6),
         {}},                            // no address byte
        {"\x80\x80\xFAT", {"1:T"}},      // repeated address
        {"\x80\xFA\x81\xFAq", {"2:q"}},  // cut short by the next frame
        {"\x80\xF5"
         "18x1\x80\xFAt",
         {"1:t"}},  // non-digit in a pointer
        {"\x80\xF5"
         "18\x82\xF5"
         "0000",
         {"3:@0"}},
        {"ATDT+7\r\x80\xFA"
         "1+++",
         {"1:1"}},  // modem noise around a frame
        {"\x80\x41\xFA"
         "N",
         {}},  // wrong command byte
    };
    for (const Case& c : cases) EXPECT_EQ(frames(c.stream), c.want);
}
