// The phone book: loading "Telekniga.txt" into the link choice and the editor, the editor, saving,
// and the modem flag of the link choice.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/HeadlessForm.h"
#include "app/Unit1.h"
#include "phonebook/PhoneBook.h"
#include "platform/SysUtils.h"
#include "platform/EventLoop.h"
#include "support/TempDir.h"

namespace dkf {
namespace {

using test::DirectoryEntries;
using test::ReadBytes;
using test::WriteBytes;

const char* const kBook = "Telekniga.txt";

std::string EmptyLines(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\r\n";
    return s;
}

// The window started in a working directory of its own (start-up loads the book from there).
class PhoneBookTest : public ::testing::Test {
protected:
    // Start-up, which loads the book; its other steps show no error here.
    void Load() { f().FormCreate(&f()); }
    // The operator opens the editor and presses "Сохранить".
    void Save() {
        f().telefon.UserDblClick();
        RunHandler(app_.loop(), [this] { f().telekniga.Click(); });
    }
    std::vector<std::string> BookItems() const {
        const auto& items = app_.form().telefon.Items();
        return {items.begin() + 2, items.end()};
    }
    void ExpectFixedItemsFirstAndChosen() const {
        const auto& items = app_.form().telefon.Items();
        ASSERT_GE(items.size(), 2u);
        EXPECT_EQ(items[0], "нет модема");
        EXPECT_EQ(items[1], "модем");
        EXPECT_EQ(app_.form().telefon.ItemIndex(), 0);
        EXPECT_EQ(app_.form().telefon.Text(), "нет модема");
    }
    TForm1& f() { return app_.form(); }
    const std::vector<std::string>& Errors() const { return app_.loop().ShownErrors(); }

    test::TempWorkDir dir_;
    dkf::HeadlessForm app_;
};

// Loading a book and saving it unchanged, in the file forms the book meets.
TEST_F(PhoneBookTest, LoadsEveryLineAndSavesUnchangedBookPaddedTo21Lines) {
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> entries;
        std::string saved;
    };
    const std::vector<Case> cases = {
        {"empty file", "", {}, EmptyLines(21)},
        {"UTF-8, CR LF, an empty line",
         "+79001112233 Иванов\r\n\r\n+79005556677\r\n",
         {"+79001112233 Иванов", "", "+79005556677"},
         "+79001112233 Иванов\r\n\r\n+79005556677\r\n" + EmptyLines(18)},
        {"LF line ends, last line without a line break",
         "+79001112233\nдача",
         {"+79001112233", "дача"},
         "+79001112233\r\nдача\r\n" + EmptyLines(19)},
        {"CP1251 from the Windows version: saved back byte for byte",
         "+79001112233 \xC8\xE2\xE0\xED\xEE\xE2\r\n\xB9 5 \xA8\xEB\xEA\xE0 \x97 \x98\r\n",
         {"+79001112233 Иванов", "№ 5 Ёлка — \xC2\x98"},
         "+79001112233 \xC8\xE2\xE0\xED\xEE\xE2\r\n\xB9 5 \xA8\xEB\xEA\xE0 \x97 \x98\r\n" +
             EmptyLines(19)},
        {"UTF-8 with a byte-order mark: kept in the file, not in the entry",
         "\xEF\xBB\xBF+79001112233 Пётр\r\n",
         {"+79001112233 Пётр"},
         "\xEF\xBB\xBF+79001112233 Пётр\r\n" + EmptyLines(20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempWorkDir dir;
        WriteBytes(kBook, c.file);
        HeadlessForm app;
        TForm1& form = app.form();
        form.FormCreate(&form);
        EXPECT_TRUE(app.loop().ShownErrors().empty());
        const auto& items = form.telefon.Items();
        ASSERT_EQ(items.size(), c.entries.size() + 2);
        EXPECT_EQ(std::vector<std::string>(items.begin() + 2, items.end()), c.entries);
        EXPECT_EQ(form.Memo1.Lines(), c.entries);
        EXPECT_EQ(form.telefon.ItemIndex(), 0);

        form.telefon.UserDblClick();
        RunHandler(app.loop(), [&] { form.telekniga.Click(); });
        EXPECT_TRUE(app.loop().ShownErrors().empty());
        EXPECT_EQ(ReadBytes(kBook), c.saved);
    }
}

TEST_F(PhoneBookTest, ThirtyLinesAreAllLoadedAndAllSaved) {
    std::string file;
    std::vector<std::string> entries;
    for (int i = 1; i <= 30; ++i) {
        entries.push_back("+790011122" + std::to_string(10 + i) + " абонент " + std::to_string(i));
        file += entries.back() + "\r\n";
    }
    WriteBytes(kBook, file);
    Load();
    ExpectFixedItemsFirstAndChosen();
    EXPECT_EQ(BookItems(), entries);  // items 2 to 31
    EXPECT_EQ(f().Memo1.Lines(), entries);

    Save();
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(ReadBytes(kBook), file);  // nothing cut at 21 lines
}

TEST_F(PhoneBookTest, MissingBookIsEmptyAndTheFirstSaveCreatesItInUtf8) {
    Load();
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(f().telefon.Items().size(), 2u);
    ExpectFixedItemsFirstAndChosen();
    EXPECT_TRUE(f().Memo1.Lines().empty());
    EXPECT_TRUE(DirectoryEntries().empty());  // loading creates nothing

    f().Memo1.SetLines({"+79001112233 Пётр"});
    Save();
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(ReadBytes(kBook), "+79001112233 Пётр\r\n" + EmptyLines(20));
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{kBook});
}

TEST_F(PhoneBookTest, EditsAreSavedInTheBooksEncodingWhileTheLinkChoiceKeepsItsStartupCopy) {
    WriteBytes(kBook, "+79001112233 \xC8\xE2\xE0\xED\xEE\xE2\r\n");  // CP1251
    Load();
    f().telefon.UserDblClick();
    ASSERT_TRUE(f().Memo1.Visible());
    const std::string longEntry = "+79005556677 " + std::string(150, 'x');  // wraps on screen
    f().Memo1.SetLines({"+79001112233 Иванов — дача", longEntry, "+79009998877 東京"});
    RunHandler(app_.loop(), [this] { f().telekniga.Click(); });

    EXPECT_TRUE(Errors().empty());
    EXPECT_FALSE(f().Memo1.Visible());
    EXPECT_FALSE(f().telekniga.Visible());
    // Still CP1251; what the code page lacks becomes '?'; the long entry stays one line.
    EXPECT_EQ(ReadBytes(kBook), "+79001112233 \xC8\xE2\xE0\xED\xEE\xE2 \x97 \xE4\xE0\xF7\xE0\r\n" +
                                    longEntry + "\r\n+79009998877 ??\r\n" + EmptyLines(18));
    EXPECT_EQ(BookItems(), std::vector<std::string>{"+79001112233 Иванов"});
    EXPECT_EQ(f().telefon.Text(), "нет модема");
}

TEST_F(PhoneBookTest, FailedSaveKeepsTheOldBookAndShowsWhy) {
    const std::string old = "+79001112233\r\n";
    WriteBytes(kBook, old);
    Load();
    f().Memo1.SetLines({"+79001112233", "+79005556677 новый"});

    // A file size limit makes the write fail for any user, root included.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousAction {};
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previousAction), 0);
    rlimit previousLimit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previousLimit), 0);
    rlimit tiny = previousLimit;
    tiny.rlim_cur = 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    Save();
    setrlimit(RLIMIT_FSIZE, &previousLimit);
    sigaction(SIGXFSZ, &previousAction, nullptr);

    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_NE(Errors()[0].find(kBook), std::string::npos) << Errors()[0];
    EXPECT_NE(Errors()[0].find(std::strerror(EFBIG)), std::string::npos) << Errors()[0];
    EXPECT_EQ(ReadBytes(kBook), old);
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{kBook});  // no temporary left
    EXPECT_FALSE(f().Memo1.Visible());

    // The edits are still in the editor: saving again once the cause is gone keeps them.
    app_.loop().ClearShownErrors();
    Save();
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(ReadBytes(kBook), "+79001112233\r\n+79005556677 новый\r\n" + EmptyLines(19));
}

TEST_F(PhoneBookTest, UnreadableBookShowsItsErrorLeavesAnEmptyBookAndCannotBeReplaced) {
    std::filesystem::create_directory(kBook);
    WriteBytes(std::string(kBook) + "/keep", "x");

    Load();
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_NE(Errors()[0].find(kBook), std::string::npos) << Errors()[0];
    EXPECT_NE(Errors()[0].find(std::strerror(EISDIR)), std::string::npos) << Errors()[0];
    EXPECT_EQ(f().telefon.Items().size(), 2u);
    ExpectFixedItemsFirstAndChosen();

    app_.loop().ClearShownErrors();
    f().Memo1.SetLines({"+79001112233"});
    Save();
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_NE(Errors()[0].find(kBook), std::string::npos) << Errors()[0];
    EXPECT_TRUE(std::filesystem::is_directory(kBook));
    EXPECT_EQ(ReadBytes(std::string(kBook) + "/keep"), "x");
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{kBook});
}

TEST_F(PhoneBookTest, ModemFlagFollowsTheLinkChoice) {
    WriteBytes(kBook, "+79001112233\r\n+79005556677\r\n");
    Load();
    struct Step {
        const char* what;
        bool flagBefore;
        int select;  // item chosen, or -1 to type text instead
        bool flagAfter;
    };
    const Step steps[] = {
        {"a phone book entry", false, 2, true},
        {"the last entry", false, 3, true},
        {"нет модема", true, 0, false},
        {"модем: a link already up is not flagged by the choice", true, 1, false},
        {"a number typed into the box", true, -1, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        f().Line().SetModemFlag(s.flagBefore);
        if (s.select >= 0) {
            f().telefon.UserSelect(s.select);
        } else {
            f().telefon.UserType("+79001112233");
        }
        EXPECT_EQ(f().Line().ModemLink(), s.flagAfter);
    }
}

// Books of two sessions: each is read and written at its own path and saved in the encoding it
// was read in, whatever the other one did in between.
TEST(PhoneBookFile, EachBookKeepsItsPathAndTheEncodingItWasReadIn) {
    test::TempWorkDir dir;
    std::filesystem::create_directory("cp");
    std::filesystem::create_directory("utf");
    WriteBytes("cp/book.txt", "+79001112233 \xC8\xE2\r\n");  // CP1251 "Ив"
    WriteBytes("utf/book.txt", "+79005556677 Ив\r\n");
    PhoneBook cp("cp/book.txt");
    PhoneBook utf("utf/book.txt");
    EXPECT_EQ(cp.Teleknigaopen(), std::vector<std::string>{"+79001112233 Ив"});
    EXPECT_EQ(utf.Teleknigaopen(), std::vector<std::string>{"+79005556677 Ив"});

    cp.Save({"Ёж"});
    utf.Save({"Ёж"});
    EXPECT_EQ(ReadBytes("cp/book.txt"), "\xA8\xE6\r\n" + EmptyLines(20));
    EXPECT_EQ(ReadBytes("utf/book.txt"), "Ёж\r\n" + EmptyLines(20));
    EXPECT_EQ(DirectoryEntries(), (std::vector<std::string>{"cp", "utf"}));

    // A book never read is written as UTF-8 and created by its first save.
    PhoneBook fresh("utf/new.txt");
    fresh.Save({"Ёж"});
    EXPECT_EQ(ReadBytes("utf/new.txt"), "Ёж\r\n" + EmptyLines(20));
}

TEST_F(PhoneBookTest, DoubleClickWhileTheEditorIsShownChangesNothing) {
    const std::string file = "+79001112233\r\n";
    WriteBytes(kBook, file);
    Load();
    EXPECT_FALSE(f().Memo1.Visible());
    EXPECT_FALSE(f().telekniga.Visible());

    f().telefon.UserDblClick();
    EXPECT_TRUE(f().Memo1.Visible());
    EXPECT_TRUE(f().telekniga.Visible());
    f().Memo1.SetLines({"+79001112233", "не сохранено"});

    f().telefon.UserDblClick();
    EXPECT_TRUE(f().Memo1.Visible());
    EXPECT_TRUE(f().telekniga.Visible());
    EXPECT_EQ(f().Memo1.Lines(), (std::vector<std::string>{"+79001112233", "не сохранено"}));
    EXPECT_EQ(ReadBytes(kBook), file);
    EXPECT_TRUE(Errors().empty());
}

// Files that are no book: each is refused at once with a message naming it, and start-up carries
// on with an empty book.
TEST_F(PhoneBookTest, OnlyARegularFileOfSaneSizeIsReadAsTheBook) {
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"a FIFO without a writer", [] { ASSERT_EQ(::mkfifo(kBook, 0600), 0); },
         "not a regular file"},
        {"a symbolic link to an endless device",
         [] { std::filesystem::create_symlink("/dev/zero", kBook); }, "not a regular file"},
        {"a file one byte over the limit",
         [] { WriteBytes(kBook, std::string(PhoneBook::kMaxBytes + 1, 'x')); },
         "larger than the limit of 1048576 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempWorkDir dir;
        c.make();
        HeadlessForm app;
        TForm1& form = app.form();
        // A load that blocks or never ends kills the test here instead of hanging it.
        ::alarm(30);
        form.FormCreate(&form);
        ::alarm(0);
        const auto& errors = app.loop().ShownErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(kBook), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find(c.reason), std::string::npos) << errors[0];
        EXPECT_EQ(form.telefon.Items(), (std::vector<std::string>{"нет модема", "модем"}));
        EXPECT_EQ(form.telefon.ItemIndex(), 0);
        EXPECT_TRUE(form.Memo1.Lines().empty());
    }

    // The largest book allowed is still read.
    test::TempWorkDir dir;
    WriteBytes(kBook, std::string(PhoneBook::kMaxBytes, 'x'));
    PhoneBook book;
    const auto lines = book.Teleknigaopen();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), PhoneBook::kMaxBytes);
}

// A long book reaches the editor and the link choice in one change each: a view redraws on every
// change, so one per line made start-up quadratic in the book's length.
TEST_F(PhoneBookTest, LongBookFillsEachControlWithOneChange) {
    std::string file;
    std::vector<std::string> entries;
    for (int i = 0; i < 10000; ++i) {
        entries.push_back(Format("+7900%07d абонент %d", i, i));
        file += entries.back() + "\r\n";
    }
    WriteBytes(kBook, file);
    int memoChanges = 0;
    int choiceChanges = 0;
    f().Memo1.AddObserver([&] { ++memoChanges; });
    f().telefon.AddObserver([&] { ++choiceChanges; });
    Load();
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(f().Memo1.Lines(), entries);
    EXPECT_EQ(BookItems(), entries);
    ExpectFixedItemsFirstAndChosen();
    EXPECT_EQ(memoChanges, 1);
    // Filled once, then "нет модема" chosen.
    EXPECT_LE(choiceChanges, 2);
}

}  // namespace
}  // namespace dkf
