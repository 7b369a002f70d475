/*
 * Turns a TOML sites file into checked settings, and works out which days of a meter's archive
 * still need reading. ReadFleetFile parses the text, reads the defaults first, then the run-wide
 * settings, and finally builds each site from a copy of those defaults, with SiteReader checking
 * one table at a time. A value that fails a check raises FleetFileError and no partial FleetFile
 * is returned. The two day functions touch neither the file nor the store: DaysKept gives the
 * range to keep filled, and DaysToRead reduces it to the days that a gap touches.
 */
#include "app/Fleet.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <toml++/toml.h>

#include "app/Cli.h"
#include "platform/DateUtils.h"
#include "sinks/PgSync.h"

namespace dkf {

namespace {

// The trailing %c catches leftover text by raising the count: "2024-02" converts 2 items and
// passes as a month, while "2024-02-01" converts 3 and is refused. A month keeps d at 1, so its
// result is the first day.
std::optional<TDateTime> ParseDay(const std::string& text, bool monthOnly) {
    unsigned y = 0, m = 0, d = 1;
    char tail = 0;
    const int n = monthOnly ? std::sscanf(text.c_str(), "%4u-%2u%c", &y, &m, &tail)
                            : std::sscanf(text.c_str(), "%4u-%2u-%2u%c", &y, &m, &d, &tail);
    // The month is tested before DaysInAMonth gets it, so that call sees only 1-12. "2023-02-29"
    // stops here because that month has 28 days.
    if (n != (monthOnly ? 2 : 3) || y < 1900 || y > 2999 || m < 1 || m > 12 || d < 1 ||
        d > DaysInAMonth(static_cast<Word>(y), static_cast<Word>(m))) {
        return std::nullopt;
    }
    return EncodeDate(static_cast<Word>(y), static_cast<Word>(m), static_cast<Word>(d));
}

// Checks one table, either [defaults] or a [[site]], and carries the path and the place in it so
// that the messages can name both.
class SiteReader {
public:
    SiteReader(const std::string& path, std::string where) : path_(path), where_(std::move(where)) {}

    // Never returns, which is why the checks below may use the optional or pointer right after
    // calling it.
    [[noreturn]] void Fail(const std::string& what) const {
        throw FleetFileError(path_ + ": " + where_ + ": " + what);
    }

    // Writes only the settings present in the table, so whatever the caller put in s beforehand
    // stays for the rest. With defaults set, name, port and addresses fall through to the
    // unknown-setting error, since they belong to a single site.
    void Read(const toml::table& t, FleetSite& s, bool defaults) const {
        for (const auto& [key, node] : t) {
            const std::string k(key.str());
            if (k == "name" && !defaults) {
                s.name = Text(node, k);
            } else if (k == "port" && !defaults) {
                s.port = Text(node, k);
            } else if (k == "link") {
                s.link = Text(node, k);
                if (!IsLinkChoice(s.link))
                    Fail("link wants none, modem or +7 and ten digits, not '" + s.link + "'");
            } else if (k == "addresses" && !defaults) {
                const toml::array* a = node.as_array();
                if (!a || a->empty()) Fail("addresses wants a list of addresses 1-31");
                // The list replaces what s held. Without the clear, [2, 3] would be added to the
                // initial address 1 and three meters would be read.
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
            } else if (k == "month") {
                s.month = ParseDay(Text(node, k), true);
                if (!s.month) Fail("month wants YYYY-MM");
            } else if (k == "since") {
                s.since = ParseDay(Text(node, k), false);
                if (!s.since) Fail("since wants YYYY-MM-DD");
            } else if (k == "depth_days") {
                const auto v = node.value<int64_t>();
                // The range is tested on the 64-bit value, before the cast to int could cut it.
                if (!v || *v < 1 || *v > 3660) Fail("depth_days wants a number of days 1-3660");
                s.depthDays = static_cast<int>(*v);
            } else {
                Fail("unknown setting '" + k + "'");
            }
        }
    }

private:
    // A value of another type gives no string, so port = 5 without quotes is refused. An empty
    // string passes here; an empty port is caught later in ReadFleetFile.
    std::string Text(const toml::node& node, const std::string& key) const {
        const auto v = node.value<std::string>();
        if (!v) Fail(key + " wants a text in quotes");
        return *v;
    }

    // A reference, not a copy: the path given to the constructor must outlive the reader.
    const std::string& path_;
    std::string where_;
};

}  // namespace

FleetFile ReadFleetFile(const std::string& path) {
    toml::table doc;
    try {
        // A file that cannot be opened also ends up as a parse_error, so the handler below covers
        // it too.
        doc = toml::parse_file(path);
    } catch (const toml::parse_error& e) {
        const auto& at = e.source().begin;
        throw FleetFileError(path + ":" + std::to_string(at.line) + ":" +
                             std::to_string(at.column) + ": " + std::string(e.description()));
    }
    FleetFile file;
    FleetSite defaults;
    // Read ahead of the sites wherever it stands in the file, because each site starts as a copy
    // of it.
    if (const toml::table* d = doc["defaults"].as_table()) {
        SiteReader(path, "[defaults]").Read(*d, defaults, true);
    }
    for (const auto& [key, node] : doc) {
        const std::string k(key.str());
        if (k == "retries") {
            const auto v = node.value<int64_t>();
            if (!v || *v < 0 || *v > 10) throw FleetFileError(path + ": retries wants 0-10");
            file.retries = static_cast<int>(*v);
        } else if (k == "retry_delay") {
            // A whole number converts to double, so both 60 and 0.5 are accepted.
            const auto v = node.value<double>();
            if (!v || *v < 0 || *v > 3600)
                throw FleetFileError(path + ": retry_delay wants seconds, 0-3600");
            file.retryDelay = *v;
        } else if (k == "sync") {
            const toml::table* t = node.as_table();
            if (!t) throw FleetFileError(path + ": [sync] wants a table");
            for (const auto& [skey, value] : *t) {
                if (skey.str() != "url")
                    throw FleetFileError(path + ": [sync]: unknown setting '" +
                                         std::string(skey.str()) + "'");
                const auto v = value.value<std::string>();
                if (!v || v->empty()) throw FleetFileError(path + ": [sync]: url wants a text");
                // ConninfoProblem returns the complaint as text, and an empty text means none. A
                // bad url is thus refused while the file is read.
                if (const std::string problem = ConninfoProblem(*v); !problem.empty())
                    throw FleetFileError(path + ": [sync]: url: " + problem);
                file.syncUrl = *v;
            }
        } else if (k != "defaults" && k != "site") {
            // The defaults and site keys are let through above because they are handled outside
            // this loop. A misspelt key stops the run instead of being ignored.
            throw FleetFileError(path + ": unknown setting '" + k + "'");
        }
    }
    const toml::array* sites = doc["site"].as_array();
    if (!sites || sites->empty()) throw FleetFileError(path + ": no [[site]] in the file");
    for (size_t i = 0; i < sites->size(); ++i) {
        const toml::table* t = (*sites)[i].as_table();
        const std::string where = "site " + std::to_string(i + 1);
        SiteReader reader(path, where);
        if (!t) reader.Fail("not a table");
        // With fast = true in the defaults, a site that says fast = false gets false, and a site
        // silent on it gets true.
        FleetSite s = defaults;
        reader.Read(*t, s, false);
        // Tested after the whole table is read, as settings may come in any order. The port must
        // be known before it can stand in for a missing name.
        if (s.port.empty()) reader.Fail("port is required");
        if (s.name.empty()) s.name = s.port;
        file.sites.push_back(std::move(s));
    }
    return file;
}

// For 10 March 2024 and a depth of 366, yesterday is 9 March 2024 and the depth reaches back to 10
// March 2023. The ring limit is 12 March 2023, the later of the two, so the result runs from 12
// March 2023 to 9 March 2024. A since after yesterday gives a first day later than the last, which
// DaysToRead turns into an empty list.
std::pair<TDateTime, TDateTime> DaysKept(TDateTime today, int depthDays,
                                        std::optional<TDateTime> since) {
    const TDateTime yesterday = IncDay(DateOf(today), -1);
    // Yesterday counts as one of the days, hence the minus one: a depth of 1 is yesterday alone.
    TDateTime first = IncDay(yesterday, -(depthDays - 1));
    if (since && *since > first) first = DateOf(*since);
    // A day D's hours are overwritten once the same hours of D + 1 year have ended; a day
    // readout also reads hour 0 of the next day.
    const TDateTime oldestHeld = IncDay(IncMonth(DateOf(today), -12), 2);
    if (oldestHeld > first) first = oldestHeld;
    return {first, yesterday};
}

std::vector<TDateTime> DaysToRead(const std::vector<HourSpan>& gaps, TDateTime first,
                                  TDateTime last) {
    std::vector<TDateTime> days;
    // The half day absorbs rounding in the fractional day numbers: the last day is still included
    // and the one after it is not.
    for (TDateTime d = first; d <= last + 0.5; d = IncDay(d, 1)) {
        Word y = 0, m = 0, dd = 0;
        DecodeDate(d, y, m, dd);
        const HourNumber h0 = HourNumberOf(y, m, dd, 0);
        // Two spans with inclusive ends overlap when each starts no later than the other ends. The
        // day covers h0 to h0 + 23, so a gap from h0 + 23 to h0 + 24 marks both this day and the
        // next.
        const bool hole = std::any_of(gaps.begin(), gaps.end(), [&](const HourSpan& g) {
            return g.first <= h0 + 23 && g.last >= h0;
        });
        if (hole) days.push_back(d);
    }
    return days;
}

}  // namespace dkf
