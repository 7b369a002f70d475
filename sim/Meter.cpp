/*
 * Turns the profile's hourly flows into running counters and answers requests from them.
 * ensureTables() sums flows and events over last year and this year, recordLocked() and
 * textLocked() format readings from that table, and answer() lays the switched-on faults over the
 * text. The lock mu_ is taken once at the public entry; the private helpers expect it to be held
 * already, because the mutex is not recursive and they share the cached table.
 */
#include "sim/Meter.h"

#include <cstdlib>
#include <stdexcept>

#include "sim/ValueText.h"

namespace dkfsim {

namespace {

// 31 days of 24 hours for each month, whatever its real length, so some numbers belong to dates
// that do not exist.
constexpr int kSlotsPerMonth = 744;

double asNumber(const std::string& text) {
    return std::strtod(text.c_str(), nullptr);
}

}  // namespace

Meter::Meter(MeterConfig config)
    : address_(config.address),
      initial_(config),
      profile_(config.seed, config.diameter),
      now_(config.now) {
    if (address_ < kFirstAddress || address_ > kLastAddress) {
        throw std::invalid_argument("meter address out of 1..31");
    }
}

// Returns the construction settings with the clock as last set by setNow(); faults and
// forced-empty records are not part of it.
MeterConfig Meter::config() const {
    std::lock_guard lock(mu_);
    MeterConfig c = initial_;
    c.now = now_;
    return c;
}

void Meter::setNow(std::optional<CivilTime> now) {
    std::lock_guard lock(mu_);
    now_ = now;
}

CivilTime Meter::now() const {
    std::lock_guard lock(mu_);
    return nowLocked();
}

CivilTime Meter::nowLocked() const {
    return now_ ? *now_ : CivilTime::localNow();
}

// Month and day count from 1, hour from 0: 2 March, 05:00 is 2 * 744 + 24 + 5 = 1517. Arguments
// are not range-checked here.
int Meter::recordNumber(int month, int day, int hour) {
    return (month - 1) * kSlotsPerMonth + (day - 1) * 24 + hour;
}

// Rebuilds only when the year changes. That is enough because the table depends on nothing but the
// year and the const members initial_ and profile_; making either changeable would require
// dropping the table too.
void Meter::ensureTables(int year) const {
    if (tableYear_ == year && !table_.empty()) return;
    tableYear_ = year;
    tableBase_ = CivilTime{year - 1, 1, 1, 0, 0}.hourIndex();
    const std::int64_t end = CivilTime{year + 1, 1, 1, 0, 0}.hourIndex();
    // The extra entry is midnight after 31 December, which holds the closing reading of the year's
    // last hour.
    table_.assign(static_cast<std::size_t>(end - tableBase_ + 1), Counters{});
    Counters c{profile_.initialDirectLitres(), profile_.initialReverseLitres(),
               profile_.initialDirectMinutes(), profile_.initialReverseMinutes()};
    for (std::int64_t h = tableBase_; h <= end; ++h) {
        HourFlow f = profile_.hour(h);
        if (initial_.poweredTime) f.directMinutes = 60;
        // Events act in list order on the same hour, so order matters when they overlap: a Leak
        // before a Stop is wiped out, while one after it still flows.
        for (const MeterEvent& e : initial_.events) {
            if (h < e.from.hourIndex() || h >= e.to.hourIndex()) continue;
            // Rounds to the nearest litre for flows that are not negative: 1.5 m3/h becomes 1500
            // litres per hour.
            const auto litres = static_cast<std::int64_t>(e.m3PerHour * 1000.0 + 0.5);
            switch (e.kind) {
                case MeterEvent::Kind::Leak:
                    f.directLitres += litres;
                    f.directMinutes = 60;
                    break;
                case MeterEvent::Kind::Backflow:
                    f.reverseLitres += litres;
                    f.reverseMinutes = 60;
                    break;
                case MeterEvent::Kind::Stop:
                    f.directLitres = 0;
                    // A powered meter keeps counting time while no water moves.
                    if (!initial_.poweredTime) f.directMinutes = 0;
                    break;
                case MeterEvent::Kind::PowerCut:
                    f = HourFlow{};
                    break;
                case MeterEvent::Kind::Reset:
                    // A new meter leaves the works with a little on its counters.
                    if (h == e.from.hourIndex()) c = Counters{1000, 500, 60, 60};
                    break;
            }
        }
        // Stored before the hour's flow is added, so an entry is the reading at the start of its
        // hour. The reading at the end of hour h is therefore entry h + 1.
        table_[static_cast<std::size_t>(h - tableBase_)] = c;
        c.direct += f.directLitres;
        c.reverse += f.reverseLitres;
        c.directMinutes += f.directMinutes;
        c.reverseMinutes += f.reverseMinutes;
    }
}

// The table must already cover the hour, so call ensureTables() first; an index outside it makes
// at() throw std::out_of_range.
Meter::Counters Meter::countersAt(std::int64_t hourIndex) const {
    return table_.at(static_cast<std::size_t>(hourIndex - tableBase_));
}

ArchiveRecord Meter::record(int month, int day, int hour) const {
    return recordAt(recordNumber(month, day, hour));
}

ArchiveRecord Meter::recordAt(int number) const {
    std::lock_guard lock(mu_);
    return recordLocked(number, nowLocked());
}

ArchiveRecord Meter::recordLocked(int number, const CivilTime& now) const {
    ArchiveRecord r;
    r.number = number;
    // Undoes recordNumber(): 1517 / 744 + 1 is month 3, the remainder 29 / 24 + 1 is day 2, and
    // 1517 % 24 is hour 5. The last step works because 744 is a multiple of 24.
    const int month = number / kSlotsPerMonth + 1;
    const int day = number % kSlotsPerMonth / 24 + 1;
    const int hour = number % 24;
    std::optional<Counters> c;
    if (number >= 0 && number < kRecordCount && !empty_.contains(number)) {
        ensureTables(now.year);
        const CivilTime slot{now.year, month, day, hour, 0};
        const CivilTime lastYearSlot{now.year - 1, month, day, hour, 0};
        // The record of an hour is written when the hour ends.
        if (slot.isValid() && slot.hourIndex() + 1 <= now.hourIndex()) {
            c = countersAt(slot.hourIndex() + 1);
        } else if (initial_.lastYear && lastYearSlot.isValid()) {
            c = countersAt(lastYearSlot.hourIndex() + 1);
        }
    }
    // An unfilled record still reads as formatted zeros; only `filled` tells it from a real zero
    // reading.
    const Counters v = c.value_or(Counters{});
    r.filled = c.has_value();
    r.directVolume = formatVolume(v.direct);
    r.reverseVolume = formatVolume(v.reverse);
    // Parsed back from the text, so the number has exactly the precision the meter sends.
    r.direct = asNumber(r.directVolume);
    r.reverse = asNumber(r.reverseVolume);
    r.directTime = formatHoursMinutes(v.directMinutes);
    r.reverseTime = formatHoursMinutes(v.reverseMinutes);
    r.directMinutes = v.directMinutes;
    r.reverseMinutes = v.reverseMinutes;
    return r;
}

void Meter::setEmpty(int month, int day, int hour, bool empty) {
    std::lock_guard lock(mu_);
    if (empty) {
        empty_.insert(recordNumber(month, day, hour));
    } else {
        empty_.erase(recordNumber(month, day, hour));
    }
}

int Meter::selectedRecord() const {
    std::lock_guard lock(mu_);
    return selected_;
}

std::optional<std::string> Meter::text(char code) const {
    std::lock_guard lock(mu_);
    return textLocked(code, nowLocked());
}

std::optional<std::string> Meter::textLocked(char code, const CivilTime& now) const {
    switch (code) {
        case 'N':
            return formatInteger(initial_.serial);
        case '7':
            return formatInteger(initial_.diameter);
        case '0':
        case '1':
        case '3':
        case '4':
        case '6': {
            ensureTables(now.year);
            const std::int64_t h = now.hourIndex();
            const Counters start = countersAt(h);
            const HourFlow f = profile_.hour(h);
            // Registers run on within the hour; the archive only sees whole hours.
            if (code == '0') return formatVolume(start.reverse + f.reverseLitres * now.minute / 60);
            if (code == '1') return formatVolume(start.direct + f.directLitres * now.minute / 60);
            if (code == '3') {
                // The current register is a number, hours "." minutes; only the archive's time
                // registers answer in the "hours:minutes" form.
                const std::int64_t minutes =
                    start.directMinutes + f.directMinutes * now.minute / 60;
                // The minutes need two digits: 725 minutes become "12.05", which "12.5" would
                // misstate.
                return padValue(std::to_string(minutes / 60) + "." +
                                (minutes % 60 < 10 ? "0" : "") + std::to_string(minutes % 60));
            }
            // Litres in one hour divided by 1000 are m3/h, the unit of maxFlow(), so the ratio
            // below gives a percentage of that limit.
            const double flow = static_cast<double>(f.directLitres) / 1000.0;
            if (code == '4') return formatNumber(flow, 3);
            return formatNumber(flow / profile_.maxFlow() * 100.0, 2);
        }
        case 'Q':
        case 'q':
        case 'T':
        case 't': {
            if (!initial_.archive) return std::nullopt;
            const ArchiveRecord r = recordLocked(selected_, now);
            if (code == 'Q') return r.directVolume;
            if (code == 'q') return r.reverseVolume;
            if (code == 'T') return r.directTime;
            return r.reverseTime;
        }
        case kPointerCode:
            if (!initial_.archive) return std::nullopt;
            return formatInteger(selected_);
        default:
            return std::nullopt;
    }
}

void Meter::setSilent(bool silent) {
    std::lock_guard lock(mu_);
    silent_ = silent;
}

void Meter::setSilent(char code, bool silent) {
    std::lock_guard lock(mu_);
    if (silent) {
        silentCodes_.insert(code);
    } else {
        silentCodes_.erase(code);
    }
}

void Meter::setFixedReply(char code, std::string text) {
    std::lock_guard lock(mu_);
    if (text.empty()) {
        fixed_.erase(code);
    } else {
        fixed_[code] = padValue(text);
    }
}

void Meter::setAlternating(char code, std::string first, std::string second, int count) {
    std::lock_guard lock(mu_);
    // Replaces any alternation already running for the code and starts again at `first`.
    alternating_[code] = Alternating{{padValue(first), padValue(second)}, count, 0};
}

// Ends the reply faults only; forced-empty records, the selected record and the clock stay as they
// are.
void Meter::clearFaults() {
    std::lock_guard lock(mu_);
    silent_ = false;
    silentCodes_.clear();
    fixed_.clear();
    alternating_.clear();
}

std::optional<std::string> Meter::answer(const Request& request) {
    std::lock_guard lock(mu_);
    if (request.address != address_) return std::nullopt;
    if (request.command == kSelectRecord) {
        if (!initial_.archive || request.record >= kRecordCount) return std::nullopt;
        // The selection moves even if a fault then suppresses the reply. A record number that is
        // too high gets no reply and leaves the old selection in place.
        selected_ = request.record;
    }
    std::optional<std::string> reply = textLocked(request.code, nowLocked());
    // A code the meter does not answer stays unanswered even with a fixed reply set. Silenced
    // requests do not use up alternating replies.
    if (!reply || silent_ || silentCodes_.contains(request.code)) return std::nullopt;
    // Alternation takes precedence over a fixed reply. With a count of 3 the replies are first,
    // second, first, and then the entry is erased; `reply` is already a copy, so it outlives the
    // entry.
    if (auto it = alternating_.find(request.code); it != alternating_.end()) {
        Alternating& a = it->second;
        reply = a.texts[a.next];
        a.next ^= 1;
        if (a.remaining > 0 && --a.remaining == 0) alternating_.erase(it);
        return reply;
    }
    if (auto it = fixed_.find(request.code); it != fixed_.end()) return it->second;
    return reply;
}

}  // namespace dkfsim
