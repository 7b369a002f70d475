// The command line's arguments read without running anything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/Cli.h"
#include "platform/DateUtils.h"

namespace dkf {
namespace {

// Hands argument lists to ParseCliArgs and checks the result it returns: an empty error means that
// the arguments were accepted and the options hold their values, otherwise the error is the
// message for the user. Several tests are tables that pair arguments with a part of the expected
// message, so the wording around that part can change without breaking them. Optional settings
// that were not given stay unset, which the tests tell apart from a value that is given but empty.
TEST(ParseCliArgs, LinkIsNoneModemOrPlusSevenAndTenDigits) {
    struct Case {
        std::string link;
        bool accepted;
    };
    // The refused rows sit close to the accepted form: nine and eleven digits after +7 instead of
    // ten, a missing plus, a letter, and a blank or carriage return at the end. The words are
    // case-sensitive, so "None" is refused.
    const Case cases[] = {
        {"none", true},           {"modem", true},          {"+79001234567", true},
        {"+7", false},            {"+7900123456", false},   {"+790012345678", false},
        {"79001234567", false},   {"+7900123456a", false},  {"+79001234567 x", false},
        {"+7900123456\r", false}, {"", false},              {"None", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        const CliParse r = ParseCliArgs({"identify", "--port", "ttyS0", "--link", c.link});
        EXPECT_EQ(r.error.empty(), c.accepted) << r.error;
        if (c.accepted) {
            // An accepted link must give back the same text, so nothing is dropped or rewritten on
            // the way.
            EXPECT_EQ(r.options.link.Text(), c.link);
        }
    }
}

TEST(ParseCliArgs, FileNamesMustNotBeEmptyAndPdfExcludesPrinter) {
    const std::vector<std::vector<std::string>> bad = {
        {"report", "--port", "ttyS0", "--pdf", ""},
        {"identify", "--port", "ttyS0", "--trace", ""},
        {"report", "--port", "ttyS0", "--pdf", "r.pdf", "--printer"},
    };
    // The element at 3 is the option in question in all these rows, so a failure names it.
    for (const auto& args : bad) EXPECT_FALSE(ParseCliArgs(args).error.empty()) << args[3];

    const CliParse ok = ParseCliArgs({"report", "--port", "ttyS0", "--pdf", "r.pdf"});
    ASSERT_TRUE(ok.error.empty()) << ok.error;
    EXPECT_EQ(ok.options.pdf, "r.pdf");
    // Unset, which is different from the empty name that a bare --printer leaves.
    EXPECT_FALSE(ok.options.printer);
}

TEST(ParseCliArgs, HistoryAndFleetOptionsGoWhereTheyMeanSomething) {
    struct Case {
        std::vector<std::string> args;
        const char* error;  // part of the message; empty: accepted
    };
    // The rows also fix which command takes what. A database address is accepted by history and by
    // a report from the store, but refused for day and for history check. The list of formats in
    // the message changes with the command: csv-excel is known to history and billing, yet not to
    // day or alarms. Limits are tried just outside: 11 retries, and 0 and 257 for --parallel.
    const Case cases[] = {
        {{"report", "--from-history", "--serial", "12345", "--date", "2024-02-01"}, ""},
        {{"report", "--from-history"}, "--from-history needs --serial"},
        {{"report", "--from-history", "--serial", "1", "--port", "ttyS0"}, "reads no port"},
        {{"report", "--port", "ttyS0", "--serial", "12345"}, "--serial goes with --from-history"},
        {{"history", "--serial", "12a"}, "--serial wants the meter's serial number"},
        {{"history", "--serial", "1", "--format", "csv-excel", "--from", "2024-01-01"}, ""},
        {{"history", "--from", "2024-02-01", "--to", "2024-01-01"}, "--to must be after --from"},
        {{"day", "--port", "ttyS0", "--format", "csv-excel"},
         "--format wants text, csv, json or grid"},
        {{"history", "--format", "grid"}, "--format wants text, csv, csv-excel, influx or json"},
        {{"history", "--format", "influx"}, ""},
        {{"day", "--port", "ttyS0", "--format", "influx"}, "--format wants text, csv, json or grid"},
        {{"history", "gaps", "--format", "influx"}, "--format influx exports records, not 'gaps'"},
        {{"fleet", "sites.toml", "--metrics", ""}, "--metrics wants a file name"},
        {{"history", "--db", "postgresql://db/dkf"}, ""},
        {{"report", "--from-history", "--serial", "1", "--db", "postgres://db/dkf"}, ""},
        {{"day", "--port", "ttyS0", "--db", "postgresql://db/dkf"}, "is a database server"},
        {{"history", "check", "--db", "postgresql://db/dkf"}, "is a database server"},
        {{"sync"}, "'sync' needs the database's connection string"},
        {{"sync", "service=x", "--db-connect-timeout", "nan"},
         "--db-connect-timeout wants seconds, more than 0"},
        {{"history", "--db", "postgresql://db/dkf", "--db-statement-timeout", "0"},
         "--db-statement-timeout wants seconds"},
        {{"sync", "service=x", "--host-name", "pc", "--db-statement-timeout", "2.5"}, ""},
        {{"identify", "--port", "ttyS0", "--host-name", "pc"}, "unknown option '--host-name'"},
        {{"history", "--no-history"}, "unknown option '--no-history'"},
        {{"identify", "--port", "ttyS0", "--db", ""}, "--db wants a file name"},
        {{"fleet"}, "'fleet' needs the file of sites"},
        {{"fleet", "sites.toml", "--retries", "11"}, "--retries wants a whole number from 0"},
        {{"fleet", "sites.toml", "--parallel", "0"}, "--parallel wants a whole number from 1"},
        {{"fleet", "sites.toml", "--parallel", "257"}, "--parallel wants a whole number from 1"},
        {{"fleet", "sites.toml", "--port", "ttyS0"}, "unknown option '--port'"},
        {{"fleet", "sites.toml", "--alarm-command", ""}, "--alarm-command wants a program"},
        {{"alarms", "--open", "--format", "json"}, ""},
        {{"alarms", "--open", "--since", "2024-03-01"}, "--open and --since exclude each other"},
        {{"alarms", "--format", "csv-excel"}, "--format wants text, csv or json"},
        {{"alarms", "--format", "grid"}, "--format wants text, csv or json"},
        {{"alarms", "--month", "2024-02"}, "unknown option '--month'"},
        {{"billing"}, "'billing' needs --month YYYY-MM"},
        {{"billing", "--month", "2024-13"}, "--month wants"},
        {{"billing", "--month", "2024-2"}, "--month wants YYYY-MM"},
        {{"billing", "--month", "2024-02", "--format", "pdf"}, "--format pdf needs --output"},
        {{"billing", "--month", "2024-02", "--format", "pdf", "--output", "b.pdf"}, ""},
        {{"billing", "--month", "2024-02", "--sites", "s.toml", "--format", "csv-excel"}, ""},
        {{"billing", "--month", "2024-02", "--explain", "12x"}, "--explain wants the meter's"},
        {{"history", "--format", "pdf"}, "--format wants text, csv, csv-excel, influx or json"},
    };
    for (const Case& c : cases) {
        // Some rows consist of the command alone, so the second word is added only where there is
        // one.
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        const CliParse r = ParseCliArgs(c.args);
        // Needs its own branch because an empty text is found in any string: the search below
        // would pass even if an accepted row came back with an error.
        if (std::string(c.error).empty()) {
            EXPECT_TRUE(r.error.empty()) << r.error;
        } else {
            EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
        }
    }
    const CliParse fleet = ParseCliArgs({"fleet", "sites.toml", "--db", "h.sqlite", "--fast"});
    ASSERT_TRUE(fleet.error.empty()) << fleet.error;
    EXPECT_EQ(fleet.options.sites, "sites.toml");
    EXPECT_EQ(fleet.options.db, "h.sqlite");
    EXPECT_TRUE(fleet.options.fast);
    // Left out on the command line, both stay unset, so code using them can tell a missing option
    // from a given number.
    EXPECT_FALSE(fleet.options.retries);
    EXPECT_FALSE(fleet.options.parallel);
    EXPECT_EQ(ParseCliArgs({"fleet", "sites.toml", "--parallel", "3"}).options.parallel, 3);
}

// GNU forms: "--name=value" for every option with a value, and short options for the common
// ones, with the value apart or glued on; the forms mean exactly what the long ones do.
TEST(ParseCliArgs, OptionFormsMeanTheSame) {
    // Four spellings of one command: values apart, joined with an equals sign, short options with
    // the value apart, and short options with the value glued on. In the last, "-a5" has to come
    // out as address 5 and "-d2024-02-01" as the date.
    const std::vector<std::vector<std::string>> same = {
        {"month", "--port", "ttyS0", "--address", "5", "--date", "2024-02-01", "--format", "json",
         "--quiet"},
        {"month", "--port=ttyS0", "--address=5", "--date=2024-02-01", "--format=json", "--quiet"},
        {"month", "-p", "ttyS0", "-a", "5", "-d", "2024-02-01", "-f", "json", "-q"},
        {"month", "-pttyS0", "-a5", "-d2024-02-01", "-fjson", "-q"},
    };
    for (const auto& args : same) {
        // The second word is spelled differently in each row, so it is enough to show which form
        // failed.
        SCOPED_TRACE(args[1]);
        const CliParse r = ParseCliArgs(args);
        ASSERT_TRUE(r.error.empty()) << r.error;
        EXPECT_EQ(r.options.port, "ttyS0");
        EXPECT_EQ(r.options.address, 5);
        EXPECT_EQ(r.options.format, "json");
        EXPECT_TRUE(r.options.quiet);
        // Has to stop the test when there is no date, because the next line reads the value
        // through the optional.
        ASSERT_TRUE(r.options.date);
        EXPECT_EQ(*r.options.date, EncodeDate(2024, 2, 1));
    }
    struct Case {
        std::vector<std::string> args;
        const char* error;  // part of the message; empty: accepted
    };
    // Short options are reported under their long names, so "-d" with identify complains of
    // '--date', while "-x", which stands for nothing, is echoed as typed. In "-qx" the x counts as
    // a value glued to -q, which takes none. "--port=" ends as a missing port, whereas "-p" at the
    // end of the line lacks its value.
    const Case cases[] = {
        {{"report", "--port=ttyS0", "--printer=Kyocera", "--kind=day", "--hour=7"}, ""},
        {{"report", "-p", "ttyS0", "--printer", "-q"}, ""},  // an option is no printer's name
        {{"history", "--serial=12345", "--from=2024-01-01", "--to=2024-02-01", "-fcsv"}, ""},
        {{"fleet", "sites.toml", "--report-dir=out", "--retries=3", "-q"}, ""},
        {{"identify", "--port=ttyS0", "--link=+79001234567", "--trace=t.log"}, ""},
        {{"identify", "--port=ttyS0", "--quiet=yes"}, "--quiet takes no value"},
        {{"identify", "--port=ttyS0", "-qx"}, "--quiet takes no value"},
        {{"identify", "--port="}, "--port is required"},
        {{"identify", "-p"}, "--port needs a value"},
        {{"identify", "-p", "ttyS0", "--address=0"}, "--address wants a whole number from 1"},
        {{"identify", "-p", "ttyS0", "-d", "2024-01-01"}, "unknown option '--date'"},
        {{"identify", "-x"}, "unknown option '-x'"},
    };
    for (const Case& c : cases) {
        // The last word is added because several rows share the same second one.
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        const CliParse r = ParseCliArgs(c.args);
        if (std::string(c.error).empty()) {
            EXPECT_TRUE(r.error.empty()) << r.error;
        } else {
            EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
        }
    }
    const CliParse printer = ParseCliArgs({"report", "-p", "ttyS0", "--printer=Kyocera"});
    EXPECT_EQ(printer.options.printer, "Kyocera");
    // The name after --printer is optional, so the parser must not swallow the option that
    // follows. The result is an empty name, meaning that --printer was given without one, and not
    // "-q".
    EXPECT_EQ(ParseCliArgs({"report", "-p", "ttyS0", "--printer", "-q"}).options.printer, "");
}

// Times are whole numbers in their range: no nan, inf or negative one slips through as a wait
// that never ends or never starts.
TEST(ParseCliArgs, TimesAreWholeNumbersInTheirRange) {
    for (const char* option : {"--reply-timeout", "--connect-timeout"}) {
        // A general floating-point reader such as strtod would take most of these, including nan,
        // inf, 1e3 and 0x10, and would read 5 from "5s". They must all be refused, as must the
        // empty value.
        for (const char* value : {"nan", "-nan", "inf", "-1", "1e3", "0x10", "5s", ""}) {
            SCOPED_TRACE(std::string(option) + " " + value);
            const CliParse r = ParseCliArgs({"identify", "--port", "ttyS0", option, value});
            // The message must start its complaint with the option that was given, so mixing up
            // the two timeouts would show.
            EXPECT_NE(r.error.find(std::string(option) + " wants a whole number from"),
                      std::string::npos)
                << r.error;
        }
    }
}

// A value or an option too long to read is echoed cut, not whole.
TEST(ParseCliArgs, ALongValueIsEchoedCut) {
    // The long text is tried in each place where it could be echoed: as a number, a link, a date,
    // the name of an option and the command itself.
    const std::string huge(100000, '7');
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"identify", "--port", "ttyS0", "--reply-timeout", huge},
          std::vector<std::string>{"identify", "--port", "ttyS0", "--link", huge},
          std::vector<std::string>{"history", "--serial", "1", "--from", huge},
          std::vector<std::string>{"identify", "--port", "ttyS0", "--" + huge},
          std::vector<std::string>{huge}}) {
        const CliParse r = ParseCliArgs(args);
        // Limits the whole message and not just the echoed part. The failure output is cut to 300
        // bytes too, or it could print all 100000 digits.
        EXPECT_LT(r.error.size(), 300u) << r.error.substr(0, 300);
        // The cut must not go too far either: at least 40 characters remain, enough to recognise
        // what was typed.
        EXPECT_NE(r.error.find(std::string(40, '7')), std::string::npos) << r.error;
        // The ellipsis stands inside the closing quote, which shows that the value was cut and
        // where it ends.
        EXPECT_NE(r.error.find("7\u2026'"), std::string::npos) << r.error;
    }
    // Cut between characters, never inside one.
    std::string word, cut;
    // This letter takes two bytes in UTF-8, so the word has 1000 characters in 2000 bytes. A cut
    // that counted bytes would keep a different number of letters, or could split one.
    for (int i = 0; i < 1000; ++i) word += "ж";
    for (int i = 0; i < 80; ++i) cut += "ж";
    const CliParse r = ParseCliArgs({"identify", "--port", "ttyS0", "--link", word});
    // Both quotes are part of the search, so exactly 80 letters must be left, which are 160 bytes,
    // followed directly by the ellipsis.
    EXPECT_NE(r.error.find("'" + cut + "\u2026'"), std::string::npos) << r.error;
}

}  // namespace
}  // namespace dkf
