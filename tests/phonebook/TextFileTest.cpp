// Text files: encoding detection, the CP1251 code page, line reading and the atomic replace.
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "platform/TextEncoding.h"
#include "platform/TextFile.h"

namespace dkf {
namespace {

using test::DirectoryEntries;
using test::ReadBytes;
using test::WriteBytes;

// The C library's converter, as an independent reference for the code page.
std::string Iconv(const char* to, const char* from, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return "<no converter>";
    std::string src = in;
    // Four bytes for each input byte cover the longest UTF-8 form of a character, and the extra 4
    // leave room even when the input is empty.
    std::string out(in.size() * 4 + 4, '\0');
    char* ip = src.data();
    size_t il = src.size();
    char* op = out.data();
    size_t ol = out.size();
    // iconv lowers ol by what it writes, so ol ends as the unused room that the resize cuts off:
    // one Cyrillic CP1251 byte gets a buffer of 8, ol ends at 6, and 2 bytes remain.
    const size_t rc = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) return "<not convertible>";
    out.resize(out.size() - ol);
    return out;
}

TEST(Cp1251, EveryByteAgreesWithTheSystemConverterBothWays) {
    // The counter is an int because an 8-bit one could never exceed 0xFF and the loop would not
    // end.
    for (int b = 0x01; b <= 0xFF; ++b) {
        if (b == 0x98) continue;  // no character in the code page
        SCOPED_TRACE(b);
        const std::string byte(1, static_cast<char>(b));
        const std::string utf8 = Iconv("UTF-8", "CP1251", byte);
        EXPECT_EQ(Cp1251ToUtf8(byte), utf8);
        EXPECT_EQ(Utf8ToCp1251(utf8), byte);
    }
}

// Byte 0x98 has to come back from its own round trip, or loading and saving a file that holds it
// would change the file. In the mixed string 東 (three bytes) and 😀 (four bytes) give one '?' each,
// as does the stray 0xFF, while € maps to 0x88 and ё to 0xB8.
TEST(Cp1251, UnmappedByteSurvivesAndForeignCharactersBecomeQuestionMarks) {
    EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8("\x98")), "\x98");
    // One '?' per character the code page lacks (or per byte that is not UTF-8).
    EXPECT_EQ(Utf8ToCp1251("a東€b😀\xFF"
                           "ё"),
              "a?\x88"
              "b??\xB8");
}

TEST(TextEncodingDetection, ValidUtf8IsUtf8AndEverythingElseIsCp1251) {
    struct Case {
        const char* what;
        std::string bytes;
        TextEncoding encoding;
        std::string text;
    };
    // The malformed inputs break UTF-8 in different ways: C0 AF spells '/' in two bytes where one
    // is enough, ED A0 80 would be U+D800, F4 90 80 80 would be U+110000, and a final D0 lacks its
    // second byte. One such sequence turns the whole input into CP1251, byte by byte, even behind
    // a byte-order mark.
    const std::vector<Case> cases = {
        {"empty", "", TextEncoding::Utf8, ""},
        {"ASCII", "+79001112233", TextEncoding::Utf8, "+79001112233"},
        {"UTF-8 Cyrillic", "Иван", TextEncoding::Utf8, "Иван"},
        {"UTF-8 four-byte", "\xF0\x9F\x98\x80", TextEncoding::Utf8, "\xF0\x9F\x98\x80"},
        {"CP1251 Cyrillic", "\xC8\xE2\xE0\xED", TextEncoding::Cp1251, "Иван"},
        {"overlong slash", "\xC0\xAF", TextEncoding::Cp1251, "АЇ"},
        {"surrogate", "\xED\xA0\x80", TextEncoding::Cp1251, "н\u00A0Ђ"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", TextEncoding::Cp1251, "фђЂЂ"},
        {"truncated at the end", "ab\xD0", TextEncoding::Cp1251, "abР"},
        {"byte-order mark dropped", "\xEF\xBB\xBFИван", TextEncoding::Utf8Bom, "Иван"},
        {"byte-order mark before CP1251 is text", "\xEF\xBB\xBF\xC8", TextEncoding::Cp1251, "п»їИ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at a value that most cases do not expect, so a DecodeText that failed to set it
        // would be noticed.
        TextEncoding found = TextEncoding::Utf8Bom;
        EXPECT_EQ(DecodeText(c.bytes, found), c.text);
        EXPECT_EQ(found, c.encoding);
        // Encoding with the detected value has to restore the input exactly. The mark dropped from
        // the text is therefore put back for Utf8Bom, while in the last case the same three bytes
        // come from the characters п»ї.
        EXPECT_EQ(EncodeText(c.text, found), c.bytes);
    }
}

class TextFileTest : public ::testing::Test {
protected:
    test::TempWorkDir dir_;
};

TEST_F(TextFileTest, ReadsLinesWithEitherLineEndAndTellsWhyItCannot) {
    // Only LF ends a line, and a CR is dropped just when it stands right before one: the lone CR
    // after "three" stays in the text, "\n\n" yields an empty line, and "last" counts without any
    // line end.
    WriteBytes("a.txt", "one\r\ntwo\n\nthree\rstill three\r\n\r\nlast");
    TextFile file("a.txt");
    EXPECT_EQ(file.ReadLines(),
              (std::vector<std::string>{"one", "two", "", "three\rstill three", "", "last"}));

    TextFile missing("missing.txt");
    try {
        missing.ReadLines();
        FAIL() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.ErrorCode(), ENOENT);
        // The file was named by a relative path, yet the message must give the full one, which
        // tells the reader what directory was searched.
        EXPECT_NE(std::string(e.what()).find(dir_.Path() + "/missing.txt"), std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find(std::strerror(ENOENT)), std::string::npos);
    }
}

TEST_F(TextFileTest, ReplaceKeepsPermissionsAndSymbolicLinks) {
    WriteBytes("book.txt", "old\r\n");
    // chmod ignores the umask, so the mode is exactly 0640 in any environment, and a replacement
    // left with a creation mode such as 0600 would show below.
    ASSERT_EQ(chmod("book.txt", 0640), 0);
    std::filesystem::create_symlink("book.txt", "link.txt");

    // Works through the link on purpose: renaming a new file onto "link.txt" itself would turn the
    // link into a regular file and leave "book.txt" with its old text.
    TextFile file("link.txt");
    file.ReadLines();
    file.WriteLines({"new"});

    EXPECT_TRUE(std::filesystem::is_symlink("link.txt"));
    EXPECT_EQ(ReadBytes("book.txt"), "new\r\n");
    struct stat st {};
    ASSERT_EQ(stat("book.txt", &st), 0);
    // The mask removes the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(DirectoryEntries(), (std::vector<std::string>{"book.txt", "link.txt"}));
}

TEST_F(TextFileTest, WriteIntoAPathThroughAFileFailsWithTheReason) {
    WriteBytes("plain", "x");
    // "plain" is a regular file, so the path cannot continue through it and the system answers
    // ENOTDIR, not ENOENT.
    TextFile file("plain/book.txt");
    try {
        file.WriteLines({"a"});
        FAIL() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.ErrorCode(), ENOTDIR);
        EXPECT_NE(std::string(e.what()).find("plain/book.txt"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(std::strerror(ENOTDIR)), std::string::npos);
    }
    EXPECT_EQ(ReadBytes("plain"), "x");
}

}  // namespace
}  // namespace dkf
