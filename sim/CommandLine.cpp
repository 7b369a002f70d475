/*
 * Turns the arguments into a CommandLine and then applies that to a simulator. Parsing gathers the
 * options in any order first and builds the meters afterwards, because serials and diameters pair
 * with addresses by position. The helpers report bad input by throwing ParseError, which
 * parseCommandLine turns into a message. Applying adds each meter, sets its own behaviours, and
 * then sets those of the line and the modem.
 */
#include "sim/CommandLine.h"

#include <charconv>
#include <cstdio>
#include <set>

#include "sim/Request.h"
#include "sim/Simulator.h"

namespace dkfsim {

namespace {

// Carries a message for the user from any depth of the parsing up to parseCommandLine, where it is
// caught.
struct ParseError {
    std::string message;
};

// Both limits are inclusive. The option name serves only for the error message.
long long toInteger(const std::string& option, const std::string& text, long long lo,
                    long long hi) {
    long long v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be the number: "12x" stops early, while an empty text, a leading space
    // or a plus sign fails at once. A value too large for long long is reported through ec.
    if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) {
        throw ParseError{option + ": expected a number from " + std::to_string(lo) + " to " +
                         std::to_string(hi) + ", got \"" + text + "\""};
    }
    return v;
}

// Keeps empty pieces: "1,,2" gives three, and an empty text gives one. The numeric options pass
// each piece to toInteger, so a stray comma becomes an error instead of being skipped.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The equality lets a trailing comma yield a last empty piece; substr accepts a start equal to
    // the size.
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        out.push_back(text.substr(start, comma == std::string::npos ? comma : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// Commas are optional, so "7,N" and "7N" give the same codes. The result holds one character per
// code, with '@' replaced by kPointerCode, and is later walked character by character.
std::string codesOf(const std::string& option, const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == ',') continue;
        if (c == '@') {
            out.push_back(kPointerCode);
        } else if (std::string_view("N7013456QqTt").find(c) != std::string_view::npos) {
            out.push_back(c);
        } else {
            throw ParseError{option + ": unknown parameter code '" + std::string(1, c) + "'"};
        }
    }
    return out;
}

// Accepts either a date with an hour, such as "03-05 14", or a plain record number. Text that does
// not fit the first form entirely, or is out of its ranges, is tried as a number.
int recordOf(const std::string& option, const std::string& text) {
    int month = 0, day = 0, hour = 0, consumed = 0;
    if (std::sscanf(text.c_str(), "%2d-%2d %2d%n", &month, &day, &hour, &consumed) == 3 &&
        static_cast<std::size_t>(consumed) == text.size() && month >= 1 && month <= 12 &&
        day >= 1 && day <= 31 && hour >= 0 && hour <= 23) {
        return Meter::recordNumber(month, day, hour);
    }
    // The hint is joined to the option name so that the error message shows both accepted forms.
    return static_cast<int>(
        toInteger(option + " (MM-DD HH or a record number)", text, 0, kRecordCount - 1));
}

// Two digits make one byte, so "FF55AA" gives three bytes. An odd length is refused up front,
// which also keeps the two-character window below inside the text.
std::string garbageOf(const std::string& hex) {
    if (hex.size() % 2 != 0) throw ParseError{"--garbage: expected pairs of hex digits"};
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned v = 0;
        const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, v, 16);
        // A pair such as "FG" converts its first digit without an error, so the end position has
        // to be checked too.
        if (ec != std::errc() || end != hex.data() + i + 2) {
            throw ParseError{"--garbage: expected pairs of hex digits, got \"" + hex + "\""};
        }
        out.push_back(static_cast<char>(v));
    }
    return out;
}

// Throws ParseError at the first problem it meets, so no partly filled result gets out.
CommandLine parse(const std::vector<std::string>& args) {
    CommandLine o;
    std::vector<int> addresses;
    std::vector<long long> serials;
    std::vector<long long> diameters;
    bool archive = true;
    bool lastYear = false;
    std::uint64_t seed = 1;
    std::optional<CivilTime> now;

    for (std::size_t i = 0; i < args.size(); ++i) {
        // A copy, because the name is cut at the equals sign while the unknown-option message
        // quotes the argument as given.
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        // Splits at the first equals sign, so a value may itself contain one. The optional tells
        // "--garbage" from "--garbage=", which has an empty value.
        if (const auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.erase(eq);
        }
        // Without an inline value this takes the next argument and advances i, so a branch must
        // call it exactly once. The next argument is taken even if it looks like an option.
        auto value = [&]() -> std::string {
            if (inlineValue) return *inlineValue;
            if (i + 1 >= args.size()) throw ParseError{name + ": missing value"};
            return args[++i];
        };
        auto integer = [&](long long lo, long long hi) { return toInteger(name, value(), lo, hi); };
        auto dial = [&](DialResult r) { o.dialResults.emplace_back(value(), r); };

        if (name == "--help" || name == "-h") {
            // Parsing goes on, so a bad argument after this one still gives an error.
            o.help = true;
        } else if (name == "--address") {
            for (const auto& a : splitList(value())) {
                addresses.push_back(static_cast<int>(toInteger(name, a, 1, 31)));
            }
        } else if (name == "--serial") {
            for (const auto& s : splitList(value())) {
                serials.push_back(toInteger(name, s, 0, 99999999));
            }
        } else if (name == "--diameter") {
            for (const auto& d : splitList(value())) {
                diameters.push_back(toInteger(name, d, 1, 9999));
            }
        } else if (name == "--no-archive") {
            archive = false;
        } else if (name == "--last-year") {
            lastYear = true;
        } else if (name == "--seed") {
            seed = static_cast<std::uint64_t>(integer(0, INT64_MAX));
        } else if (name == "--now") {
            const std::string text = value();
            now = CivilTime::parse(text);
            if (!now)
                throw ParseError{"--now: expected \"YYYY-MM-DD HH:MM\", got \"" + text + "\""};
        } else if (name == "--empty") {
            o.emptyRecords.push_back(recordOf(name, value()));
        } else if (name == "--echo") {
            o.echo = true;
        } else if (name == "--delay") {
            o.delayMs = static_cast<int>(integer(0, 600000));
        } else if (name == "--paced") {
            o.paced = true;
        } else if (name == "--baud") {
            o.baud = static_cast<int>(integer(50, 4000000));
        } else if (name == "--garbage") {
            // Reads only the inline value. As the value is optional, taking the next argument
            // could swallow an unrelated option.
            o.garbage = garbageOf(inlineValue.value_or("FF55AA"));
        } else if (name == "--split") {
            // As with --garbage, only the inline form carries a value. "5:100" means five parts
            // 100 ms apart, and "5" alone keeps the gap of 40.
            const std::string v = inlineValue.value_or("3:40");
            const auto colon = v.find(':');
            // Without a colon the position is npos, and substr then returns the whole text.
            o.splitParts = static_cast<int>(toInteger(name, v.substr(0, colon), 1, 9));
            o.splitGapMs = colon == std::string::npos
                               ? 40
                               : static_cast<int>(toInteger(name, v.substr(colon + 1), 0, 60000));
        } else if (name == "--silent") {
            o.silentAddresses.push_back(static_cast<int>(integer(1, 31)));
        } else if (name == "--silent-code") {
            // Appends, so repeated options add up; the same holds for the three code options
            // below.
            o.silentCodes += codesOf(name, value());
        } else if (name == "--missing") {
            o.missingCodes += codesOf(name, value());
        } else if (name == "--alternate") {
            o.alternateCodes += codesOf(name, value());
        } else if (name == "--time-reply") {
            o.timeReplyCodes += codesOf(name, value());
        } else if (name == "--modem") {
            o.modem = true;
        } else if (name == "--dial-delay") {
            o.dialDelayMs = static_cast<int>(integer(0, 600000));
        } else if (name == "--guard") {
            o.guardMs = static_cast<int>(integer(0, 60000));
        } else if (name == "--drop-carrier") {
            o.dropCarrierAfter = static_cast<int>(integer(1, 1000000));
        } else if (name == "--busy") {
            dial(DialResult::Busy);
        } else if (name == "--no-carrier") {
            dial(DialResult::NoCarrier);
        } else if (name == "--no-answer") {
            dial(DialResult::NoAnswer);
        } else if (name == "--no-dialtone") {
            dial(DialResult::NoDialtone);
        } else if (name == "--silent-dial") {
            dial(DialResult::Silence);
        } else if (name == "--dial-default") {
            const std::string v = value();
            const auto r = parseDialResult(v);
            if (!r) throw ParseError{"--dial-default: unknown result \"" + v + "\""};
            o.defaultDial = *r;
        } else if (name == "--device") {
            o.device = value();
        } else if (name == "--link") {
            o.link = value();
        } else if (name == "--trace") {
            o.trace = true;
        } else {
            throw ParseError{"unknown option \"" + args[i] + "\" (see --help)"};
        }
    }

    // Runs only after all arguments are read, since the default must not join addresses given
    // later.
    if (addresses.empty()) addresses.push_back(1);
    std::set<int> seen;
    for (std::size_t k = 0; k < addresses.size(); ++k) {
        // The set is also used further down to check the --silent addresses.
        if (!seen.insert(addresses[k]).second) {
            throw ParseError{"--address: " + std::to_string(addresses[k]) + " given twice"};
        }
        MeterConfig m;
        m.address = addresses[k];
        // Serials not given count up from the last one given.
        const long long serial =
            k < serials.size() ? serials[k]
            : serials.empty()  ? 12345 + static_cast<long long>(k)
                               : serials.back() + static_cast<long long>(k - serials.size() + 1);
        m.serial = static_cast<std::uint32_t>(serial);
        // Unlike serials, diameters do not count up: the last one given is repeated, so "80,100"
        // for four meters gives 80, 100, 100, 100.
        m.diameter = static_cast<int>(k < diameters.size() ? diameters[k]
                                      : diameters.empty()  ? 50
                                                           : diameters.back());
        m.archive = archive;
        m.lastYear = lastYear;
        // Depends on the address and not on the position, so a meter keeps its seed when others
        // are added or reordered. Address 1 uses the seed as given.
        m.seed = seed + static_cast<std::uint64_t>(addresses[k]) - 1;
        m.now = now;
        o.meters.push_back(m);
    }
    // Checked last, so --silent may stand before the --address it refers to.
    for (int a : o.silentAddresses) {
        if (!seen.contains(a)) {
            throw ParseError{"--silent: no meter at address " + std::to_string(a)};
        }
    }
    return o;
}

}  // namespace

// Only ParseError is turned into text; other exceptions, such as a failed allocation, pass through
// to the caller.
std::variant<CommandLine, std::string> parseCommandLine(const std::vector<std::string>& args) {
    try {
        return parse(args);
    } catch (const ParseError& e) {
        return e.message;
    }
}

// Expects options that parse has already checked, as it tests no ranges itself.
void applyCommandLine(const CommandLine& o, Simulator& sim) {
    for (const MeterConfig& config : o.meters) {
        Meter& m = sim.addMeter(config);
        // Takes a record number apart again, at 744 = 31 * 24 records a month. Record 1500 gives
        // month 1500 / 744 + 1 = 3, day 12 / 24 + 1 = 1 and hour 1500 % 24 = 12.
        for (int r : o.emptyRecords) m.setEmpty(r / 744 + 1, r % 744 / 24 + 1, r % 24);
        for (int a : o.silentAddresses) {
            if (a == config.address) m.setSilent(true);
        }
        for (char c : o.silentCodes) m.setSilent(c, true);
        for (char c : o.missingCodes) m.setMissing(c);
        for (char c : o.timeReplyCodes) m.setTimeReply(c);
        for (char c : o.alternateCodes) {
            // These three codes alternate between time texts, the others between volume texts.
            // Each text is padded to eight characters, the length of a reply text.
            const bool time = c == '3' || c == 'T' || c == 't';
            m.setAlternating(c, time ? "00100:00" : "     100", time ? "00200:00" : "     200");
        }
    }
    sim.setEcho(o.echo);
    sim.setReplyDelay(std::chrono::milliseconds(o.delayMs));
    sim.setPaced(o.paced, o.baud);
    sim.setGarbage(o.garbage);
    sim.setSplit(o.splitParts, std::chrono::milliseconds(o.splitGapMs));
    sim.setModemEnabled(o.modem);
    sim.setDialDelay(std::chrono::milliseconds(o.dialDelayMs));
    sim.setGuardTime(std::chrono::milliseconds(o.guardMs));
    sim.setDefaultDialResult(o.defaultDial);
    sim.setCarrierDropAfter(static_cast<std::size_t>(o.dropCarrierAfter));
    for (const auto& [number, result] : o.dialResults) sim.setDialResult(number, result);
}

// The defaults in this text are typed by hand and repeat those in CommandLine and parse, so a
// changed default has to be changed here as well. The raw string is returned exactly as laid out,
// line breaks and column spacing included.
std::string usageText() {
    return R"(Usage: dkf-sim [OPTIONS]

Simulates DKF-A water flow meters on an RS-485 line (and optionally a GSM modem in front of
them) on a pseudo-terminal, or on a real serial device. Prints the path of the line to open on
standard output (one line) and serves until interrupted (SIGINT, SIGTERM).

Meters:
  --address LIST       meter addresses 1..31, comma-separated or repeated (default 1)
  --serial LIST        serial numbers in the order of the addresses (default 12345, counting up)
  --diameter LIST      nominal diameters in mm, in the order of the addresses (default 50)
  --no-archive         the meters keep no archive (no reply to archive requests)
  --seed N             seed of the consumption profile (default 1; meter k uses N + address - 1)
  --now "YYYY-MM-DD HH:MM"
                       fixed meter clock (default: the host's local time, running)
  --last-year          records of hours not yet reached this year hold last year's readings
                       (default: zero, like every hour that has not ended)
  --empty "MM-DD HH"   force this archive record to read zero (repeatable; also a record number)

Line behaviours:
  --echo               two-wire adapter: every byte sent comes back ahead of the reply
  --delay MS           reply delay in milliseconds (default 0)
  --paced              send at the line's speed, one byte per 10 bit times
  --baud N             speed for --paced (default 9600)
  --garbage[=HEX]      bytes sent ahead of every reply (default FF55AA)
  --split[=N[:MS]]     write every reply in N parts, MS apart (default 3:40)
  --silent ADDRESS     this meter never replies (repeatable)
  --silent-code CODES  no reply to these parameter codes, e.g. 7 (diameter)
  --missing CODES      reply "10E10" (value missing) to these codes
  --alternate CODES    replies to these codes alternate between two texts on every request
  --time-reply CODES   reply with the time "01234:05" to these codes
                       CODES: N 7 0 1 3 4 6 Q q T t, and @ for the archive pointer request

Modem (Hayes commands with echo; ATDT, +++ with guard times, ATH, ATO):
  --modem              put a modem in front of the line
  --dial-delay MS      from ATDT to the result (default 1500)
  --guard MS           escape guard time (default 1000)
  --drop-carrier N     the carrier drops ("NO CARRIER") at the N-th request over the link
  --busy NUMBER        dialing NUMBER gives BUSY (repeatable; same for the next four)
  --no-carrier NUMBER  ... NO CARRIER
  --no-answer NUMBER   ... NO ANSWER
  --no-dialtone NUMBER ... NO DIALTONE
  --silent-dial NUMBER ... no result at all
  --dial-default RESULT
                       result for other numbers: connect (default), busy, no-carrier,
                       no-answer, no-dialtone, silence

Line:
  --device PATH        serve this serial device (9600 8N1 raw) instead of a pseudo-terminal
  --link PATH          also make PATH a symbolic link to the pseudo-terminal (removed at exit)
  --trace              print the traffic as hex on standard error
  --help               this text
  --version            the version

Reply texts are eight characters: volumes like "1234.567", times like "01234:05".
)";
}

}  // namespace dkfsim
