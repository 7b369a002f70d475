/*
 * Turns a TOML sites file into a FleetFile, and holds helpers that make site names presentable and
 * choose which archive days to read. ReadFleetFile checks and loads the file, and ParseFleetFile
 * scans its raw text with ShapeOf before the TOML parser sees it. The [defaults] table is read
 * first, each site starts as a copy of it, and SiteReader overwrites what the site sets itself.
 * Problems end the reading with a FleetFileError naming the path, so a caller gets a complete
 * result or none. DaysKept gives the range of days that DaysToRead then filters by the gaps.
 */
#include "fleet/Fleet.h"

#include <sys/stat.h>
#include <toml++/toml.h>

#include <type_traits>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "link/LinkChoice.h"
#include "net/NetworkPort.h"
#include "platform/DateUtils.h"
#include "platform/Abridged.h"
#include "platform/SysUtils.h"
#include "sinks/PgSync.h"

namespace dkf {

namespace {

// The final %c catches trailing text: "2024-05-01x" converts 4 items instead of 3 and is refused,
// as is a full date where only a month is wanted. With monthOnly the day stays 1, so the result is
// the first of the month. The day is checked against the real month length, so 2023-02-29 gives
// nullopt.
std::optional<TDateTime> ParseDay(const std::string& text, bool monthOnly) {
    unsigned y = 0, m = 0, d = 1;
    char tail = 0;
    const int n = monthOnly ? std::sscanf(text.c_str(), "%4u-%2u%c", &y, &m, &tail)
                            : std::sscanf(text.c_str(), "%4u-%2u-%2u%c", &y, &m, &d, &tail);
    if (n != (monthOnly ? 2 : 3) || y < 1900 || y > 2999 || m < 1 || m > 12 || d < 1 ||
        d > DaysInAMonth(static_cast<Word>(y), static_cast<Word>(m))) {
        return std::nullopt;
    }
    return EncodeDate(static_cast<Word>(y), static_cast<Word>(m), static_cast<Word>(d));
}

// [mqtt]: the broker and its settings; its messages always go with QoS 1.
MqttSettings ReadMqttTable(const toml::node& node, const std::string& path) {
    const toml::table* t = node.as_table();
    const auto fail = [&](const std::string& what) -> void {
        throw FleetFileError(path + ": [mqtt]: " + what);
    };
    if (!t) throw FleetFileError(path + ": [mqtt] wants a table");
    MqttSettings s;
    // Not a structured binding: clang 14 lets no lambda capture one.
    for (const auto& entry : *t) {
        const std::string k(entry.first.str());
        const toml::node& value = entry.second;
        // Fetches the current value as a non-empty string; fail throws, so the dereference below
        // it is reached only with a value.
        const auto text = [&]() {
            const auto v = value.value<std::string>();
            if (!v || v->empty()) fail(k + " wants a text");
            return *v;
        };
        if (k == "url") {
            s.url = text();
            if (const std::string problem = MqttUrlProblem(s.url); !problem.empty()) fail(problem);
        } else if (k == "discovery") {
            const auto v = value.value<bool>();
            if (!v) fail("discovery wants true or false");
            s.discovery = *v;
        } else if (k == "topic_prefix" || k == "discovery_prefix") {
            const std::string v = text();
            // Both prefixes share the same check, and the key then selects the member that
            // receives the text.
            if (!IsTopicPrefix(v)) fail(k + " wants topic levels without '+', '#' or empty ones");
            (k == "topic_prefix" ? s.topicPrefix : s.discoveryPrefix) = v;
        } else if (k == "client_id") {
            s.clientId = text();
        } else if (k == "host") {
            s.hostName = text();
        } else if (k == "manufacturer") {
            s.manufacturer = text();
        } else if (k == "ca_file") {
            s.caFile = text();
        } else if (k == "password_file") {
            s.passwordFile = text();
        } else if (k == "qos") {
            // An absent optional also differs from 1, so a value that is no integer is refused by
            // the same comparison.
            if (value.value<int64_t>() != 1) fail("qos is always 1: every message acknowledged");
        } else if (k == "password") {
            fail("no password here: put it in a file of its own, named by password_file");
        } else {
            fail("unknown setting '" + Abridged(k) + "'");
        }
    }
    // Checked after the loop, because the keys can come in any order.
    if (s.url.empty()) fail("url is required");
    return s;
}

// Reads one table of site settings into a FleetSite and puts the path and the table's place in
// front of each error. It keeps a reference to the path, so that string must outlive the reader.
class SiteReader {
public:
    SiteReader(const std::string& path, std::string where) : path_(path), where_(std::move(where)) {}

    [[noreturn]] void Fail(const std::string& what) const {
        throw FleetFileError(path_ + ": " + where_ + ": " + what);
    }

    // Only keys present in the table are written, so whatever s held before survives for the rest;
    // this is how a site inherits from [defaults]. With defaults set, name, port and addresses
    // fall through to the unknown-setting error, since they belong to a single site.
    void Read(const toml::table& t, FleetSite& s, bool defaults) const {
        for (const auto& [key, node] : t) {
            const std::string k(key.str());
            if (k == "name" && !defaults) {
                // Printed in every line of the site, stored with each read, a label of metrics.
                s.name = Abridged(Text(node, k), kMaxSiteNameChars);
            } else if (k == "port" && !defaults) {
                s.port = Text(node, k);
                std::string error;
                // Only names that look like network ports are parsed here; other port names are
                // taken as written.
                if (IsNetworkPortName(s.port) && !ParseNetAddress(s.port, &error)) Fail(error);
            } else if (k == "link") {
                const std::string text = Text(node, k);
                const std::optional<LinkChoice> link = ParseLinkChoice(text);
                if (!link) {
                    Fail("link wants none, modem or +7 and ten digits, not '" + Abridged(text) +
                         "'");
                }
                s.link = *link;
            } else if (k == "addresses" && !defaults) {
                const toml::array* a = node.as_array();
                if (!a || a->empty()) Fail("addresses wants a list of addresses 1-31");
                // The list replaces the one s came with instead of adding to it. The order in the
                // file is kept, while seen serves only to find repeats.
                s.addresses.clear();
                std::set<int> seen;
                for (const auto& e : *a) {
                    const auto v = e.value<int64_t>();
                    if (!v || *v < 1 || *v > 31) Fail("addresses wants addresses 1-31");
                    // One meter per address on a line: a second would read the first again.
                    if (!seen.insert(static_cast<int>(*v)).second)
                        Fail("address " + std::to_string(*v) + " is named twice");
                    s.addresses.push_back(static_cast<int>(*v));
                }
            } else if (k == "fast") {
                const auto v = node.value<bool>();
                if (!v) Fail("fast wants true or false");
                s.fast = *v;
            } else if (k == "reply_timeout") {
                const auto v = node.value<int64_t>();
                if (!v || *v < 20 || *v > 60000) {
                    Fail("reply_timeout wants milliseconds, 20-60000");
                }
                s.replyTimeoutMs = static_cast<int>(*v);
            } else if (k == "connect_timeout") {
                const auto v = node.value<int64_t>();
                if (!v || *v < 1 || *v > 600) Fail("connect_timeout wants seconds, 1-600");
                s.connectTimeoutS = static_cast<int>(*v);
            } else if (k == "month") {
                // Held as the first day of that month.
                s.month = ParseDay(Text(node, k), true);
                if (!s.month) Fail("month wants YYYY-MM");
            } else if (k == "since") {
                s.since = ParseDay(Text(node, k), false);
                if (!s.since) Fail("since wants YYYY-MM-DD");
            } else if (k == "reverse") {
                const auto v = node.value<bool>();
                if (!v) Fail("reverse wants true or false");
                s.reverse = *v;
            } else if (k == "alarms") {
                const toml::table* a = node.as_table();
                if (!a) Fail("alarms wants a table of thresholds");
                // Merges into the thresholds already in s, so a site that changes one rule keeps
                // the others from [defaults].
                ReadAlarms(*a, s.alarms);
            } else if (k == "depth_days") {
                const auto v = node.value<int64_t>();
                if (!v || *v < 1 || *v > 3660) Fail("depth_days wants a number of days 1-3660");
                s.depthDays = static_cast<int>(*v);
            } else {
                Fail("unknown setting '" + Abridged(k) + "'");
            }
        }
    }

private:
    // A rule's threshold, or false to turn the rule off.
    template <typename T>
    void Threshold(const toml::node& node, const std::string& key, std::optional<T>& into,
                   double lo, double hi) const {
        // value_exact matches a real boolean and not a number, so false clears the rule while true
        // is refused, as it would name no threshold.
        if (const auto off = node.value_exact<bool>()) {
            if (*off) Fail("alarms: " + key + " wants a number, or false to turn the rule off");
            into.reset();
            return;
        }
        const auto v = node.value<double>();
        // Written as a negated "inside the range" so that NaN, for which both comparisons are
        // false, is refused too.
        if (!v || !(*v >= lo && *v <= hi)) {
            Fail("alarms: " + key + Format(" wants a number from %g to %g, or false", lo, hi));
        }
        if constexpr (std::is_integral_v<T>) {
            // The range check has already run, so the cast cannot overflow. A value of 2.5 becomes
            // 2, differs from 2.5 and is refused; 2.0 passes as 2.
            if (*v != static_cast<double>(static_cast<T>(*v)))
                Fail("alarms: " + key + " wants a whole number");
        }
        into = static_cast<T>(*v);
    }

    void ReadAlarms(const toml::table& t, AlarmSettings& a) const {
        for (const auto& [key, node] : t) {
            const std::string k(key.str());
            if (k == "stale_days") {
                Threshold(node, k, a.staleDays, 1, 3660);
            } else if (k == "night_flow_m3") {
                Threshold(node, k, a.nightFlowM3, 0, 1e6);
            } else if (k == "night_flow_days") {
                // This setting is a plain number that cannot be turned off. The temporary optional
                // lets Threshold do the range check, and an empty result, meaning false was given,
                // becomes an error.
                std::optional<int> days = a.nightFlowDays;
                Threshold(node, k, days, 1, 366);
                if (!days) Fail("alarms: night_flow_days wants a number of nights");
                a.nightFlowDays = *days;
            } else if (k == "reverse_m3") {
                Threshold(node, k, a.reverseM3, 0, 1e6);
            } else if (k == "stopped_days") {
                Threshold(node, k, a.stoppedDays, 1, 366);
            } else if (k == "power_cut_minutes") {
                Threshold(node, k, a.powerCutMinutes, 0, 1440);
            } else if (k == "spike_factor") {
                Threshold(node, k, a.spikeFactor, 1, 1e6);
            } else if (k == "reset") {
                const auto v = node.value<bool>();
                if (!v) Fail("alarms: reset wants true or false");
                a.reset = *v;
            } else {
                Fail("alarms: unknown setting '" + Abridged(k) + "'");
            }
        }
    }

    // Fail does not return, so the value is present when it is dereferenced.
    std::string Text(const toml::node& node, const std::string& key) const {
        const auto v = node.value<std::string>();
        if (!v) Fail(key + " wants a text in quotes");
        return *v;
    }

    const std::string& path_;
    std::string where_;
};

// What the text looks like to a reader that knows strings and comments: how deep it nests
// (brackets open, plus the dots of a dotted key: a.b.c makes three tables) and whether a table
// header starts with something no key starts with. The parser recurses once per level, so a file
// of 100 000 dotted keys would overflow the stack; a sites file needs three levels. A float
// counts one dot more, which changes nothing at the limit. The parser takes a header's first
// character for a key's without looking (an assertion, no check, in its release build), and a
// character beyond ASCII outside quotes and comments reaches a branch it marks unreachable
// (whatever follows is undefined): TOML takes none there, so the line is named instead.
struct TextShape {
    // The highest sum of open brackets and dots met at any point in the text.
    size_t depth = 0;
    bool badHeader = false;
    size_t strayLine = 0;  // the first line with a character beyond ASCII outside quotes
};

// Walks the text once, jumping over strings and comments so that brackets, dots and non-ASCII
// bytes inside them do not count. For "a.b.c = [[1]]" the dots give depth 2, the equals sign
// clears them, and the two brackets give 2 again, so the result is 2. It does not judge whether
// the text is valid TOML; that is left to the parser.
TextShape ShapeOf(std::string_view text) {
    const auto keyStart = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '"' || c == '\'' || c == ']';
    };
    TextShape shape;
    // dots counts only within the current key or value and is cleared at separators and brackets;
    // brackets carries on across lines, as arrays may span them.
    size_t brackets = 0, dots = 0, line = 1;
    bool lineStart = true;  // nothing but blanks since the line began
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Bytes within strings and comments never get here, because the branches below move i past
        // them. Only the first such line is kept.
        if (static_cast<unsigned char>(c) >= 0x80 && shape.strayLine == 0) shape.strayLine = line;
        if (c == '\n') ++line;
        if (c == '"' || c == '\'') {
            // A string: basic ones know escapes, literal ones do not; three quotes span lines.
            const bool multi = text.compare(i, 3, std::string(3, c)) == 0;
            const size_t open = multi ? 3 : 1;
            size_t j = i + open;
            while (j < text.size()) {
                if (c == '"' && text[j] == '\\') {
                    // Skips the escaped character too, so an escaped quote does not end the
                    // string.
                    j += 2;
                } else if (text[j] == c && (!multi || text.compare(j, 3, std::string(3, c)) == 0)) {
                    break;
                } else if (!multi && text[j] == '\n') {
                    // A one-line string left open stops at the line end, which keeps the rest of
                    // the file from being taken for its contents.
                    break;
                } else {
                    ++j;
                }
            }
            // Takes in the closing quotes. The clamp is needed because an unclosed string, or a
            // backslash as the last character, can carry j beyond the text.
            const size_t end = std::min(text.size(), j + open);
            // Newlines inside the string are jumped over by the main loop, so they are added here
            // to keep later line numbers right.
            line += static_cast<size_t>(std::count(text.begin() + i, text.begin() + end, '\n'));
            // The loop's own increment then lands on the first character after the string.
            i = end - 1;
        } else if (c == '#') {
            while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
        } else if (c == '[' || c == '{') {
            // With a bracket already open, a '[' at the start of a line is an element of a
            // multi-line array, not a header.
            if (c == '[' && lineStart && brackets == 0) {
                // A table header: [name] or [[name]], blanks allowed around the name.
                size_t k = i + 1;
                if (k < text.size() && text[k] == '[') ++k;
                while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
                // A ']' counts as acceptable in keyStart, so an empty header such as [] is not
                // flagged here and goes on to the parser.
                if (k < text.size() && !keyStart(text[k])) shape.badHeader = true;
            }
            ++brackets;
            dots = 0;
        } else if (c == ']' || c == '}') {
            // A surplus closing bracket must not wrap the unsigned count round to a huge depth.
            if (brackets) --brackets;
            dots = 0;
        } else if (c == '.') {
            ++dots;
        } else if (c == '=' || c == ',' || c == '\n') {
            dots = 0;
        }
        // Blanks keep the state, so an indented header is still recognised; anything else on the
        // line ends it.
        lineStart = c == '\n' || (lineStart && (c == ' ' || c == '\t'));
        shape.depth = std::max(shape.depth, brackets + dots);
    }
    return shape;
}

// Two sites reading one meter would store its records twice over and write the same metric
// series twice (which a collector rejects whole); two of one name could not be told apart.
void RefuseIdenticalSites(const std::vector<FleetSite>& sites, const toml::array& tables,
                          const std::string& path) {
    // sites and tables run in parallel: index i is the same site in both, and the parsed table
    // supplies the line number for the message.
    const auto line = [&](size_t i) { return std::to_string(tables[i].source().begin.line); };
    std::map<std::pair<std::string, int>, size_t> meters;  // port, address: the first site
    std::map<std::string, size_t> names;                   // given in the file
    for (size_t i = 0; i < sites.size(); ++i) {
        const auto refuse = [&](size_t first, const std::string& what) {
            throw FleetFileError(path + ":" + line(i) + ": site " + std::to_string(i + 1) + " " +
                                 what + " as site " + std::to_string(first + 1) + " (line " +
                                 line(first) + ") does");
        };
        for (const int address : sites[i].addresses) {
            // emplace leaves an existing entry alone, so on a repeat at->second is the earlier
            // site with that port and address. The same address on two different ports is no
            // conflict.
            const auto [at, added] = meters.emplace(std::make_pair(sites[i].port, address), i);
            if (!added) {
                refuse(at->second, "reads the meter at address " + std::to_string(address) +
                                       " on " + Abridged(sites[i].port) + ",");
            }
        }
        const toml::table* t = tables[i].as_table();
        // Only names given in the file are compared. A site without one is named after its port,
        // and several such sites may share a port as long as their addresses differ.
        if (t && t->contains("name")) {
            const auto [at, added] = names.emplace(sites[i].name, i);
            if (!added) refuse(at->second, "has the name '" + sites[i].name + "',");
        }
    }
}

}  // namespace

// Checks that the path is a regular file within the size limit before opening it, then hands the
// text to ParseFleetFile. The path also goes along as the prefix for error messages.
FleetFile ReadFleetFile(const std::string& path) {
    // Read with a bound: a sites file is a few kilobytes, and a device or a FIFO given by
    // mistake must not be read for ever.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw FleetFileError(path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw FleetFileError(path + ": not a regular file");
    if (st.st_size > static_cast<off_t>(kMaxFleetFileBytes)) {
        throw FleetFileError(path + ": too large for a sites file (over 1 MiB)");
    }
    std::ifstream in(path, std::ios::binary);
    std::string text;
    if (in) {
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    if (!in && !in.eof()) throw FleetFileError(path + ": cannot be read");
    return ParseFleetFile(text, path);
}

FleetFile ParseFleetFile(std::string_view text, const std::string& path) {
    // Repeated here because this function also takes text that did not come through ReadFleetFile.
    if (text.size() > kMaxFleetFileBytes) {
        throw FleetFileError(path + ": too large for a sites file (over 1 MiB)");
    }
    // These three refusals have to come before toml::parse, since they cover input the parser
    // itself does not handle in an orderly way.
    const TextShape shape = ShapeOf(text);
    if (shape.depth > kMaxFleetNesting) {
        throw FleetFileError(path + ": nested too deep for a sites file (over " +
                             std::to_string(kMaxFleetNesting) + " levels of tables and lists)");
    }
    if (shape.strayLine) {
        throw FleetFileError(path + ":" + std::to_string(shape.strayLine) +
                             ": a character outside quotes that TOML does not take (a name or "
                             "a text wants \"quotes\")");
    }
    if (shape.badHeader) {
        throw FleetFileError(path + ": a table header wants a name, as [defaults] or [[site]]");
    }
    toml::table doc;
    try {
        doc = toml::parse(text, path);
    } catch (const toml::parse_error& e) {
        // The parser's own position is put into path:line:column form, so syntax errors point to
        // the exact place.
        const auto& at = e.source().begin;
        throw FleetFileError(path + ":" + std::to_string(at.line) + ":" +
                             std::to_string(at.column) + ": " + std::string(e.description()));
    }
    FleetFile file;
    // Filled before any site is read, wherever [defaults] stands in the file, because the sites
    // below copy it.
    FleetSite defaults;
    if (const toml::table* d = doc["defaults"].as_table()) {
        SiteReader(path, "[defaults]").Read(*d, defaults, true);
    }
    // Handles the settings for the whole file. The keys defaults and site are accepted but passed
    // over, as they are dealt with before and after this loop.
    for (const auto& [key, node] : doc) {
        const std::string k(key.str());
        if (k == "retries") {
            const auto v = node.value<int64_t>();
            if (!v || *v < 0 || *v > 10) throw FleetFileError(path + ": retries wants 0-10");
            file.retries = static_cast<int>(*v);
        } else if (k == "retry_delay") {
            const auto v = node.value<double>();
            // NaN passes every comparison and would retry at once.
            if (!v || !std::isfinite(*v) || *v < 0 || *v > 3600)
                throw FleetFileError(path + ": retry_delay wants seconds, 0-3600");
            file.retryDelay = *v;
        } else if (k == "parallel") {
            const auto v = node.value<int64_t>();
            if (!v || *v < 1 || *v > kMaxParallel)
                throw FleetFileError(path + ": parallel wants a number of ports, 1-" +
                                     std::to_string(kMaxParallel));
            file.parallel = static_cast<int>(*v);
        } else if (k == "alarm_command") {
            const auto v = node.value<std::string>();
            if (!v || v->empty()) throw FleetFileError(path + ": alarm_command wants a program");
            file.alarmCommand = *v;
        } else if (k == "alarm_timeout") {
            const auto v = node.value<double>();
            // The negated range also refuses NaN, and zero is excluded while 600 itself is
            // allowed.
            if (!v || !(*v > 0 && *v <= 600))
                throw FleetFileError(path + ": alarm_timeout wants seconds, up to 600");
            file.alarmTimeout = *v;
        } else if (k == "report") {
            const auto v = node.value<std::string>();
            if (!v || (*v != "month" && *v != "day"))
                throw FleetFileError(path + ": report wants \"month\" or \"day\"");
            // The member is a flag: "day" sets it, "month" clears it.
            file.dailyReports = *v == "day";
        } else if (k == "sync") {
            const toml::table* t = node.as_table();
            if (!t) throw FleetFileError(path + ": [sync] wants a table");
            for (const auto& [skey, value] : *t) {
                const std::string name(skey.str());
                // The two timeouts are numbers, so they are finished here and skip the text checks
                // that url and host go through below.
                if (name == "connect_timeout" || name == "statement_timeout") {
                    const auto v = value.value<double>();
                    if (!v || !std::isfinite(*v) || *v <= 0 || *v > 86400)
                        throw FleetFileError(path + ": [sync]: " + name +
                                             " wants seconds, more than 0 and up to 86400");
                    (name == "connect_timeout" ? file.sync.connectTimeoutS
                                               : file.sync.statementTimeoutS) = *v;
                    continue;
                }
                if (name != "url" && name != "host")
                    throw FleetFileError(path + ": [sync]: unknown setting '" + Abridged(name) + "'");
                const auto v = value.value<std::string>();
                if (!v || v->empty())
                    throw FleetFileError(path + ": [sync]: " + name + " wants a text");
                if (name == "host") {
                    file.sync.hostName = *v;
                    continue;
                }
                // An empty result means no problem was found; otherwise its text becomes the
                // error.
                if (const std::string problem = ConninfoProblem(*v); !problem.empty())
                    throw FleetFileError(path + ": [sync]: url: " + problem);
                file.sync.conninfo = *v;
            }
            // A [sync] table that sets only a host or timeouts is refused; leaving the whole table
            // out is allowed.
            if (file.sync.conninfo.empty())
                throw FleetFileError(path + ": [sync]: url is required");
        } else if (k == "mqtt") {
            // If this table names no host, the one from [sync] is filled in after the loop, when
            // both tables have been read whatever their order.
            file.mqtt = ReadMqttTable(node, path);
        } else if (k != "defaults" && k != "site") {
            throw FleetFileError(path + ": unknown setting '" + Abridged(k) + "'");
        }
    }
    // One name for this host wherever it is named.
    if (file.mqtt && file.mqtt->hostName.empty()) file.mqtt->hostName = file.sync.hostName;
    const toml::array* sites = doc["site"].as_array();
    if (!sites || sites->empty()) throw FleetFileError(path + ": no [[site]] in the file");
    for (size_t i = 0; i < sites->size(); ++i) {
        const toml::table* t = (*sites)[i].as_table();
        const std::string where = "site " + std::to_string(i + 1);
        SiteReader reader(path, where);
        if (!t) reader.Fail("not a table");
        // A fresh copy for each site, so settings of one site do not leak into the next.
        FleetSite s = defaults;
        reader.Read(*t, s, false);
        if (s.port.empty()) reader.Fail("port is required");
        // An empty name falls back to the port, so every site in the result has one; this must
        // follow the port check.
        if (s.name.empty()) s.name = s.port;
        file.sites.push_back(std::move(s));
    }
    // Needs the finished list, with names and ports settled. Each table has added exactly one site
    // by now, so the indexes match.
    RefuseIdenticalSites(file.sites, *sites, path);
    return file;
}

namespace {

// The length of the character at `i` that a name must not show raw (0: none), and its code.
size_t HiddenCharacter(const std::string& s, size_t i, unsigned& code) {
    // Bytes go through unsigned char, because a signed char would make those from 0x80 up negative
    // and break the comparisons.
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    if (b(i) < 0x20 || b(i) == 0x7F) {
        code = b(i);
        return 1;
    }
    // C1 controls, U+0080-009F.
    if (b(i) == 0xC2 && i + 1 < s.size() && b(i + 1) >= 0x80 && b(i + 1) <= 0x9F) {
        code = b(i + 1);
        return 2;
    }
    // U+061C, U+200E-200F, U+202A-202E, U+2066-2069: marks, embeddings, overrides, isolates.
    if (i + 2 < s.size()) {
        // Decodes a three-byte UTF-8 sequence: E2 80 AE gives 0x2000 + 0 + 0x2E = U+202E. The
        // value means something only if three is true, which checks the lead and continuation
        // bits.
        const unsigned c = (b(i) & 0x0Fu) << 12 | (b(i + 1) & 0x3Fu) << 6 | (b(i + 2) & 0x3Fu);
        const bool three =
            (b(i) & 0xF0) == 0xE0 && (b(i + 1) & 0xC0) == 0x80 && (b(i + 2) & 0xC0) == 0x80;
        if (three && ((c >= 0x200E && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
                      (c >= 0x2066 && c <= 0x2069))) {
            code = c;
            return 3;
        }
    }
    // U+061C takes two bytes in UTF-8, D8 9C, so it cannot be found by the three-byte test above.
    if (b(i) == 0xD8 && i + 1 < s.size() && b(i + 1) == 0x9C) {
        code = 0x061C;
        return 2;
    }
    return 0;
}

}  // namespace

std::string PrintableName(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size();) {
        unsigned code = 0;
        const size_t n = HiddenCharacter(name, i, code);
        if (n == 0) {
            out += name[i++];
            continue;
        }
        out += code < 0x100 ? Format("\\x%02X", code) : Format("\\u%04X", code);
        i += n;
    }
    return out;
}

// Puts one underscore for each hidden character, however many bytes it takes, and for each slash
// or backslash, so the result adds no directory levels: "a/b" becomes "a_b".
std::string FileNamePart(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size();) {
        unsigned code = 0;
        const size_t n = HiddenCharacter(name, i, code);
        if (n == 0) {
            out += name[i] == '/' || name[i] == '\\' ? '_' : name[i];
            ++i;
            continue;
        }
        out += '_';
        i += n;
    }
    return out;
}

// Returns the first and last day, both inclusive, ending yesterday because today is not over. With
// today 15 June 2024 and depthDays 7 the range is 8 to 14 June. The later of the three possible
// starts wins, so since can shorten the range but not extend it. A since after yesterday gives a
// first day later than the last, for which DaysToRead returns nothing.
std::pair<TDateTime, TDateTime> DaysKept(TDateTime today, int depthDays,
                                        std::optional<TDateTime> since) {
    const TDateTime yesterday = IncDay(DateOf(today), -1);
    TDateTime first = IncDay(yesterday, -(depthDays - 1));
    if (since && *since > first) first = DateOf(*since);
    // A day D's hours are overwritten once the same hours of D + 1 year have ended; a day
    // readout also reads hour 0 of the next day.
    const TDateTime oldestHeld = IncDay(IncMonth(DateOf(today), -12), 2);
    // For 15 June 2024 the limit is 17 June 2023: twelve months back, plus two days.
    if (oldestHeld > first) first = oldestHeld;
    return {first, yesterday};
}

// Keeps the days from first to last that at least one gap touches, in ascending order and without
// repeats, even if several gaps fall on one day. With no gaps the result is empty.
std::vector<TDateTime> DaysToRead(const std::vector<HourSpan>& gaps, TDateTime first,
                                  TDateTime last) {
    std::vector<TDateTime> days;
    // The half day absorbs small fractions in the date values, so last is included and the day
    // after it is not.
    for (TDateTime d = first; d <= last + 0.5; d = IncDay(d, 1)) {
        Word y = 0, m = 0, dd = 0;
        DecodeDate(d, y, m, dd);
        const HourNumber h0 = HourNumberOf(y, m, dd, 0);
        // Two inclusive ranges overlap when each starts no later than the other ends. For a day
        // with h0 = 24, covering hours 24 to 47, a gap of 30 to 50 matches; it also matches the
        // next day, 48 to 71, but not the one before, 0 to 23.
        const bool hole = std::any_of(gaps.begin(), gaps.end(), [&](const HourSpan& g) {
            return g.first <= h0 + 23 && g.last >= h0;
        });
        if (hole) days.push_back(d);
    }
    return days;
}

}  // namespace dkf
