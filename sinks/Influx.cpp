#include "sinks/Influx.h"

#include <ctime>

#include "history/Intervals.h"
#include "platform/DateUtils.h"
#include "platform/SysUtils.h"

namespace dkf {

std::optional<std::int64_t> UtcNanoseconds(TDateTime local) {
    const std::optional<std::time_t> when = LocalTimeT(local);
    if (!when) return std::nullopt;
    return static_cast<std::int64_t>(*when) * 1000000000;
}

std::string InfluxTag(const std::string& text) {
    std::string out;
    for (const char ch : text) {
        // The protocol has no way to carry a line break or other control character in a tag:
        // a space stands for it.
        const char c = static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f ? ' ' : ch;
        if (c == ',' || c == '=' || c == ' ' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string InfluxString(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        if (ch == '"' || ch == '\\') out += '\\';
        out += ch == '\n' || ch == '\r' ? ' ' : ch;
    }
    return out + "\"";
}

std::string InfluxLine(const std::string& serial, const std::string& site, const Interval& in) {
    std::string line = "dkfstat,serial=" + InfluxTag(serial) +
                       ",flow=" + (in.direct ? "direct" : "reverse");
    // An empty tag value is not allowed: a meter no fleet read has no site tag.
    if (!site.empty()) line += ",site=" + InfluxTag(site);
    std::string fields;
    const auto field = [&](const char* name, const std::string& value) {
        fields += (fields.empty() ? "" : ",") + std::string(name) + "=" + value;
    };
    if (const std::string v = NormalNumber(in.volumeText); !v.empty()) field("volume", v);
    if (in.volume) field("interval_volume", Format("%.*f", in.decimals, *in.volume));
    if (const auto total = TimeMinutes(in.timeText)) field("operating_minutes", std::to_string(*total) + "i");
    if (in.minutes) field("interval_minutes", std::to_string(*in.minutes) + "i");
    field("quality", InfluxString(QualityName(in.quality)));
    line += " " + fields;
    if (const auto ns = UtcNanoseconds(in.start)) line += " " + std::to_string(*ns);
    return line + "\n";
}

}  // namespace dkf
