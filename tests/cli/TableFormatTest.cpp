/*
 * Pins the exact text a table of strings becomes as CSV, JSON and aligned columns.
 */
#include <gtest/gtest.h>

#include "cli/Cli.h"

namespace dkf {
namespace {

const std::vector<std::vector<std::string>> kTable = {
    {"Дата", "V м3", "Vсут.м3"},
    {"   15-03", "12345.678", "   5.178"},
    {"a,\"b\"", "", "x"},
};

TEST(TableFormats, CsvQuotesOnlyWhatMustBeQuotedAndKeepsBlanks) {
    EXPECT_EQ(TableAsCsv(kTable),
              "Дата,V м3,Vсут.м3\r\n"
              "\"   15-03\",12345.678,\"   5.178\"\r\n"
              "\"a,\"\"b\"\"\",,x\r\n");
}

TEST(TableFormats, JsonEscapesAndTextAlignsByCharacters) {
    EXPECT_EQ(TableAsJson({{"a\"b", "\x01"}}), "[\n  [\"a\\\"b\", \"\\u0001\"]\n]\n");
    // "Дата" is 4 wide, not its 8 UTF-8 bytes: "1" gets 3 blanks plus a gap of 2; "V" is
    // right-aligned to the width of "12.5".
    EXPECT_EQ(TableAsText({{"Дата", "V"}, {"1", "12.5"}}), "Дата     V\n1     12.5\n");
}

}  // namespace
}  // namespace dkf
