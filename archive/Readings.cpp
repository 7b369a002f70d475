#include "archive/Readings.h"

#include <algorithm>

#include "archive/Addressing.h"
#include "archive/Readout.h"
#include "meter/Requests.h"
#include "platform/DateUtils.h"
#include "platform/SysUtils.h"

namespace dkf {

Integer VolumePrecision(Single lastAccepted) {
    double d = lastAccepted;
    Integer n = 0;
    while (d > 10) {
        d = d / 10;
        ++n;
    }
    return 7 - n;
}

std::string FormatVolume(long double value, Integer p) {
    return Format("%*.*Lf", 8, p < 0 ? 2 : p, value);
}

std::string FormatHoursMinutes(Integer minutes) {
    const bool negative = minutes < 0;
    const long long m = negative ? -static_cast<long long>(minutes) : minutes;
    return Format("%s%lld.%.2u", negative ? "-" : "", m / 60, static_cast<unsigned>(m % 60));
}

void SplitTimeReply(const std::string& reply, std::string& hours, std::string& minutes) {
    const std::size_t colon = reply.find(':');
    if (colon == std::string::npos) {
        hours.clear();
        minutes = reply.substr(0, 2);
        return;
    }
    hours = reply.substr(0, colon);
    minutes = reply.substr(colon + 1, 2);
}

bool ParseVolumeReply(const std::string& reply, Single& volume) {
    Single v = 0;
    if (!ReplyToSingle(reply, v) || !(v < kAnsweredBelow)) return false;
    volume = v;
    return true;
}

bool ParseTimeReply(const std::string& reply, Integer& hours, Integer& minutes) {
    const std::string text = Trim(ValueText(reply));
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || text.size() != colon + 3) return false;
    const auto digits = [](const std::string& s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string h = text.substr(0, colon);
    const std::string m = text.substr(colon + 1);
    Integer hv = 0, mv = 0;
    if (!digits(h) || !digits(m) || !TryStrToInt(h, hv) || !TryStrToInt(m, mv) || mv >= 60) {
        return false;
    }
    hours = hv;
    minutes = mv;
    return true;
}

namespace {

Single ToVolume(const std::string& reply) {
    Single v = 0;
    ReplyToSingle(reply, v);
    return v;
}

// The step-back cursor's time of day one hour earlier, wrapping within its day.
TDateTime HourBackWithinDay(TDateTime t) {
    Word h = 0, mi = 0, s = 0, ms = 0;
    DecodeTime(t, h, mi, s, ms);
    return DateOf(t) + EncodeTime(static_cast<Word>((h + 23) % 24), mi, s, ms);
}

}  // namespace

// A reading that does not settle within this many replies has failed: a meter whose register
// answers differently every time would otherwise be asked for ever.
constexpr int kConfirmReads = 6;

// One volume request. A reply the transaction took only for its ":" is no volume, nor is the
// meter's mark of a missing value: both count as unanswered.
std::string ArchiveReadout::VolumeRequest() {
    reading_.direct = view_.DirectFlow();
    RegisterRequest(reading_.direct ? kCodeArchiveVolumeDirect : kCodeArchiveVolumeReverse, "0.0");
    Single value = 0;
    if (!reading_.answered || !ParseVolumeReply(reading_.S_BUF, value)) {
        reading_.S_BUF = "0.0";
        reading_.answered = false;
    }
    return reading_.S_BUF;
}

// One operating-time request. A reply that is no hours ":" minutes text counts as unanswered.
std::string ArchiveReadout::TimeRequest() {
    reading_.direct = view_.DirectFlow();
    RegisterRequest(reading_.direct ? kCodeArchiveTimeDirect : kCodeArchiveTimeReverse, "0:0");
    Integer h = 0, m = 0;
    if (reading_.answered && !ParseTimeReply(reading_.S_BUF, h, m)) {
        reading_.S_BUF = "0:0";
        reading_.answered = false;
    }
    return reading_.S_BUF;
}

// Asks until two replies in a row agree, at most kConfirmReads times. Two failures in a row end
// it as well, so that a silent or lost line is not asked on; both that and replies that never
// agree make a failed reading.
std::optional<std::string> ArchiveReadout::Confirmed(std::string& kept,
                                                     std::string (ArchiveReadout::*request)()) {
    kept = (this->*request)();
    bool keptAnswered = reading_.answered;
    for (int reads = 1; reads < kConfirmReads; ++reads) {
        const std::string reply = (this->*request)();
        if (reading_.answered == keptAnswered && reply == kept) {
            if (reading_.answered) {
                KeepReading(request == &ArchiveReadout::VolumeRequest, reply);
                return reply;
            }
            break;
        }
        kept = reply;
        keptAnswered = reading_.answered;
    }
    ++reading_.failed;
    return std::nullopt;
}

void ArchiveReadout::B_V1Click() {
    const Integer i = loop_.itimer;
    const std::optional<std::string> reply =
        Confirmed(reading_.keptVolume, &ArchiveReadout::VolumeRequest);
    reading_.v1 = reply ? ToVolume(*reply) : 0;

    // An empty record of a day (the meter answered zero, not a failed reading): the nearest
    // earlier hour of the day before that holds data. A request there that gets no answer ends
    // the search with a failed reading.
    if (!loop_.flag_S && reply && reading_.v1 == 0) {
        cursor_.stepBackDate = IncDay(cursor_.readoutDate, -1);
        for (int k = 0; k < 5 && !loop_.lost; ++k) {
            cursor_.stepBackDate = HourBackWithinDay(cursor_.stepBackDate);
            arhivClick1d();
            SelectRecordRequest(cursor_.ad1, cursor_.ad2, cursor_.ad3, cursor_.ad4);
            const std::string found = reading_.answered ? VolumeRequest() : reading_.S_BUF;
            if (!reading_.answered) {
                reading_.v1 = 0;
                ++reading_.failed;
                break;
            }
            KeepReading(true, found);
            reading_.v1 = ToVolume(found);
            if (reading_.v1 > 0) break;
        }
    }

    const Integer p = VolumePrecision(reading_.v1_pred);
    if (i == 0) {
        reading_.v1_pred = reading_.v1;
        reading_.v3 = 0;
    }
    if (i <= loop_.str23_30) {
        SetCell(1, i + 1, FormatVolume(reading_.v1, p));
        if (reading_.v1 > 0 && !(reading_.v1_pred > 0)) {
            // The first reading failed: this one is the base of the intervals that follow, its
            // own interval is unknown.
            SetCell(2, i + 1, "0.00");
            reading_.v1_pred = reading_.v1;
        } else if (reading_.v1 > 0) {
            const long double diff = static_cast<long double>(reading_.v1) - reading_.v1_pred;
            reading_.v3 = static_cast<Single>(reading_.v3 + diff);
            SetCell(2, i + 1, FormatVolume(diff, p));
            reading_.v1_pred = reading_.v1;
        } else {
            // The next positive reading's interval spans the missing rows.
            SetCell(2, i + 1, "0.00");
            SetCell(1, i + 1, FormatVolume(reading_.v1_pred, p));
        }
    }
}

void ArchiveReadout::B_TnClick() {
    const Integer i = loop_.itimer;
    const std::string reply =
        Confirmed(reading_.keptTime, &ArchiveReadout::TimeRequest).value_or("0:0");

    std::string hours, minutes;
    SplitTimeReply(reply, hours, minutes);
    Integer h = 0, m = 0;
    if (!TryStrToInt(hours, h) || !TryStrToInt(minutes, m)) {
        // Not from a literal: g++ 12 at -O3 warns (-Wrestrict) on assigning "0" here.
        hours = minutes = std::string(1, '0');
        h = m = 0;
    }
    reading_.keptTime = hours;
    reading_.c1 = h;
    reading_.m1 = m;
    reading_.cm_1 = reading_.c1 * 60 + reading_.m1;

    if (i == 0) {
        reading_.cm_3 = 0;
        reading_.c1_pred = reading_.c1;
        reading_.m1_pred = reading_.m1;
        reading_.cm_pred = reading_.cm_1;
    }
    if (i > loop_.str23_30) return;
    SetCell(3, i + 1, hours);
    SetCell(4, i + 1, minutes);
    if (i == 0) return;
    if (reading_.cm_1 > 0 && reading_.cm_pred <= 0) {
        // The first reading failed: this one is the base of the intervals that follow.
        SetCell(5, i + 1, "0.0");
        reading_.c1_pred = reading_.c1;
        reading_.m1_pred = reading_.m1;
        reading_.cm_pred = reading_.cm_1;
    } else if (reading_.cm_1 > 0) {
        const Integer d = reading_.cm_1 - reading_.cm_pred;
        reading_.cm_3 += d;
        SetCell(5, i + 1, FormatHoursMinutes(d));
        reading_.c1_pred = reading_.c1;
        reading_.m1_pred = reading_.m1;
        reading_.cm_pred = reading_.c1_pred * 60 + reading_.m1_pred;
    } else {
        // The last accepted counter is carried forward.
        SetCell(5, i + 1, "0.0");
        SetCell(3, i + 1, std::to_string(reading_.cm_pred / 60));
        const Integer rest = reading_.cm_pred % 60;
        SetCell(4, i + 1, Format("%.2u", static_cast<unsigned>(rest < 0 ? -rest : rest)));
    }
}

}  // namespace dkf
