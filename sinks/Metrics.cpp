/*
 * Turns the figures of a fleet run into the text a Prometheus collector reads and replaces the
 * metrics file with it. WriteMetricsFile reads the present file, CarriedOver picks two times per
 * site out of it, and MetricsText joins them with the new figures. The file is thus also where a
 * site's last success and last attempt are remembered from run to run. PromLabel and LabelValue
 * are each other's inverse and must change together, or a site's carried times would no longer be
 * found under its name.
 */
#include "sinks/Metrics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/SysUtils.h"

namespace dkf {

namespace {

constexpr const char* kLastSuccess = "dkfstat_site_last_success_timestamp_seconds";
constexpr const char* kLastAttempt = "dkfstat_site_last_attempt_timestamp_seconds";

// The label value of `name` in a sample line's labels, unescaped; false if none.
bool LabelValue(const std::string& line, const std::string& name, std::string& value) {
    // The key takes in the opening quote, so the loop below starts on the value's first character.
    const std::string key = name + "=\"";
    const size_t at = line.find(key);
    if (at == std::string::npos) return false;
    value.clear();
    // Undoes PromLabel: a backslash and n give a line break, a backslash before another character
    // gives that character. Only an unescaped quote ends the value; if the line ends first the
    // result is false.
    for (size_t i = at + key.size(); i < line.size(); ++i) {
        const char ch = line[i];
        if (ch == '"') return true;
        if (ch == '\\' && i + 1 < line.size()) {
            const char next = line[++i];
            value += next == 'n' ? '\n' : next;
        } else {
            value += ch;
        }
    }
    return false;
}

}  // namespace

const std::vector<std::string>& FailureKinds() {
    // Static, because a reference to it is returned. MetricsText goes through this list, so a
    // failure counted under another kind is not written.
    static const std::vector<std::string> kinds = {"link", "meter", "readings", "gaps", "store"};
    return kinds;
}

// A raw line break would split a sample in two and a raw quote would end the label early, so both
// are escaped, and the backslash with them.
std::string PromLabel(const std::string& text) {
    std::string out;
    for (const char ch : text) {
        if (ch == '\\' || ch == '"') out += '\\';
        if (ch == '\n') {
            out += "\\n";
            continue;
        }
        out += ch;
    }
    return out;
}

namespace {

// The value of a gauge per site in a previous file.
std::map<std::string, std::int64_t> PerSite(const std::string& text, const std::string& name) {
    std::map<std::string, std::int64_t> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // The brace ends the name, so a metric whose name only begins alike is passed over, as are
        // the HELP and TYPE lines.
        if (line.rfind(name + "{", 0) != 0) continue;
        std::string site;
        if (!LabelValue(line, "site", site)) continue;
        // The last space, not the first: a site's name may hold spaces, the value does not.
        const size_t space = line.rfind(' ');
        if (space == std::string::npos) continue;
        char* end = nullptr;
        const long long v = std::strtoll(line.c_str() + space + 1, &end, 10);
        // The integer must reach the end of the line, so 1.5 is passed over. Of two lines for one
        // site the later wins.
        if (end && *end == '\0') out[site] = v;
    }
    return out;
}

}  // namespace

std::map<std::string, std::int64_t> LastSuccesses(const std::string& text) {
    return PerSite(text, kLastSuccess);
}

CarriedMetrics CarriedOver(const std::string& text) {
    // In the order of the struct's fields, successes first. Both maps have one type, so a swap
    // would still compile.
    return {PerSite(text, kLastSuccess), PerSite(text, kLastAttempt)};
}

std::string MetricsText(const FleetMetrics& m, const CarriedMetrics& before) {
    std::string t;
    // Goes once before the samples of a metric. The format wants the lines of one metric together,
    // hence a loop over the sites for each metric.
    const auto head = [&](const char* name, const char* type, const char* help) {
        t += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    };
    const auto site = [](const SiteMetrics& s) { return "site=\"" + PromLabel(s.site) + "\""; };
    const auto held = [](const std::map<std::string, std::int64_t>& carried,
                         const std::string& name) {
        const auto it = carried.find(name);
        return it == carried.end() ? std::int64_t{0} : it->second;
    };
    head("dkfstat_fleet_run_timestamp_seconds", "gauge", "When the last fleet run ended.");
    t += "dkfstat_fleet_run_timestamp_seconds " + std::to_string(m.finished) + "\n";
    head("dkfstat_fleet_run_duration_seconds", "gauge", "How long the last fleet run took.");
    t += Format("dkfstat_fleet_run_duration_seconds %.3f\n", m.seconds);
    head(kLastAttempt, "gauge", "When a run last tried the site (0: never).");
    // Example: a run ending at 2000 tried a site and failed, and the file before held attempt 1000
    // and success 1000. The site now gets attempt 2000, success 1000 and up 0.
    for (const SiteMetrics& s : m.sites) {
        t += std::string(kLastAttempt) + "{" + site(s) + "} " +
             std::to_string(s.tried ? m.finished : held(before.lastAttempt, s.site)) + "\n";
    }
    head(kLastSuccess, "gauge", "When the site was last read without a failure (0: never).");
    for (const SiteMetrics& s : m.sites) {
        t += std::string(kLastSuccess) + "{" + site(s) + "} " +
             std::to_string(s.ok ? m.finished : held(before.lastSuccess, s.site)) + "\n";
    }
    head("dkfstat_site_up", "gauge", "Whether the last run read the site without a failure.");
    for (const SiteMetrics& s : m.sites)
        t += "dkfstat_site_up{" + site(s) + "} " + (s.ok ? "1" : "0") + "\n";
    head("dkfstat_site_records_read", "gauge", "Hours of the archive newly stored by the last run.");
    for (const SiteMetrics& s : m.sites)
        t += "dkfstat_site_records_read{" + site(s) + "} " + std::to_string(s.records) + "\n";
    // Not known where no meter was reached: no sample rather than a 0 that reads as none.
    head("dkfstat_site_gaps_left", "gauge",
         "Hours without a record left in the days the fleet keeps filled.");
    for (const SiteMetrics& s : m.sites) {
        if (s.gapsLeft)
            t += "dkfstat_site_gaps_left{" + site(s) + "} " + std::to_string(*s.gapsLeft) + "\n";
    }
    head("dkfstat_site_failures", "gauge", "Failures of the last run's tries, by kind.");
    for (const SiteMetrics& s : m.sites) {
        // A kind without an entry is written as 0, so that its series goes on when the failures
        // stop.
        for (const std::string& kind : FailureKinds()) {
            const auto n = s.failures.find(kind);
            t += "dkfstat_site_failures{" + site(s) + ",kind=\"" + kind + "\"} " +
                 std::to_string(n == s.failures.end() ? 0 : n->second) + "\n";
        }
    }
    // Which meter of a site failed: by address, with its serial number once known.
    const auto meter = [&](const SiteMetrics& s, const MeterMetrics& x) {
        return site(s) + ",address=\"" + std::to_string(x.address) + "\"" +
               (x.serial.empty() ? "" : ",serial=\"" + PromLabel(x.serial) + "\"");
    };
    head("dkfstat_meter_up", "gauge", "Whether the last run read the meter whole.");
    for (const SiteMetrics& s : m.sites)
        for (const MeterMetrics& x : s.meters)
            t += "dkfstat_meter_up{" + meter(s, x) + "} " + (x.ok ? "1" : "0") + "\n";
    head("dkfstat_meter_records_read", "gauge", "Hours of the meter newly stored by the last run.");
    for (const SiteMetrics& s : m.sites)
        for (const MeterMetrics& x : s.meters)
            t += "dkfstat_meter_records_read{" + meter(s, x) + "} " + std::to_string(x.records) +
                 "\n";
    head("dkfstat_meter_last_record_timestamp_seconds", "gauge",
         "The end of the newest hour of the meter held.");
    for (const SiteMetrics& s : m.sites) {
        for (const MeterMetrics& x : s.meters) {
            // A meter with no record held gets no sample, since a 0 would read as a record from
            // 1970.
            if (x.lastRecord) {
                t += "dkfstat_meter_last_record_timestamp_seconds{" + meter(s, x) + "} " +
                     std::to_string(*x.lastRecord) + "\n";
            }
        }
    }
    return t;
}

void WriteMetricsFile(const std::string& path, const FleetMetrics& m) {
    CarriedMetrics before;
    {
        // A file that cannot be opened, as before the first run, is no error: nothing is carried
        // over.
        std::ifstream old(path);
        if (old) {
            std::ostringstream text;
            text << old.rdbuf();
            before = CarriedOver(text.str());
        }
    }
    const std::string text = MetricsText(m, before);
    // The collector reads only names ending in .prom: the temporary one is never read.
    const std::string temp = path + ".tmp" + std::to_string(getpid());
    const auto fail = [&](const std::string& what) {
        // Copied before unlink, which may set errno itself.
        const std::string why = std::strerror(errno);
        ::unlink(temp.c_str());
        throw MetricsError("cannot write the metrics file " + path + ": " + what + ": " + why);
    };
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail("cannot create " + temp);
    // Whatever the umask: the collector runs as another user.
    if (::fchmod(fd, 0644) != 0) {
        ::close(fd);
        fail("chmod");
    }
    size_t done = 0;
    // A write may take only part of the text; done counts what was taken and the next write goes
    // on from there.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            fail("write");
        }
        done += static_cast<size_t>(n);
    }
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (::fsync(fd) != 0) {
        ::close(fd);
        fail("fsync");
    }
    // A close can still report a failed write, so it is checked before the old file is replaced.
    if (::close(fd) != 0) fail("close");
    if (std::rename(temp.c_str(), path.c_str()) != 0) fail("rename");
}

}  // namespace dkf
