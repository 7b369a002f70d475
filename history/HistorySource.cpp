/*
 * Replays an archive readout from the store by answering, in place of a meter, the requests the
 * readout makes. ReadStoredPeriod builds the source and a view that displays nothing, then runs an
 * ArchiveReadout over them. RequestRecord picks a record and leaves its key in selected_, and
 * RequestParameter answers from that key, so a selection has to come before the values. Requests
 * the store cannot meet are counted for Missing.
 */
#include "history/HistorySource.h"

#include <cmath>

#include "archive/Addressing.h"
#include "meter/Requests.h"
#include "platform/DateUtils.h"

namespace dkf {

// Keeps a reference to the store, which has to outlive this object.
HistorySource::HistorySource(const HistoryStore& store, std::string serial, TDateTime periodStart,
                             TDateTime now)
    : store_(store), serial_(std::move(serial)), start_(periodStart), now_(now) {}

Reply HistorySource::RequestRecord(Integer d1, Integer d2, Integer d3, Integer d4,
                                   const char* failureText) {
    const Integer record = (d1 - '0') * 1000 + (d2 - '0') * 100 + (d3 - '0') * 10 + (d4 - '0');
    const auto [month, day, hour] = DecodeRecord(record);
    // Cleared first, so that an impossible date leaves no earlier record for RequestParameter to
    // answer from.
    selected_.reset();
    Word startYear = 0, m = 0, d = 0;
    DecodeDate(start_, startYear, m, d);
    double nearest = 1e9;
    // For a period starting 1 January 2024 a record of 31 December is 1 day off in 2023 and 365 in
    // 2024, so 2023 wins. 29 February is tried in leap years alone.
    for (int y = startYear - 1; y <= startYear + 1; ++y) {
        const Word year = static_cast<Word>(y);
        if (month < 1 || month > 12 || day < 1 || day > DaysInAMonth(year, static_cast<Word>(month)))
            continue;
        const double distance = std::fabs(
            EncodeDate(year, static_cast<Word>(month), static_cast<Word>(day)) - start_);
        if (distance < nearest) {
            nearest = distance;
            // The direction set here is replaced in RequestParameter, where the code tells the
            // flow; Holds does not ask for it.
            selected_ = RecordKey{serial_, year, static_cast<Word>(month), static_cast<Word>(day),
                                  static_cast<Word>(hour), true};
        }
    }
    // The meter confirms a selection with a number; a record not held is one it would not give.
    if (!selected_ ||
        !store_.Holds(serial_, selected_->year, selected_->month, selected_->day, selected_->hour)) {
        ++missing_;
        return Reply{failureText, kNoReply, false};
    }
    return Reply{std::to_string(record), static_cast<Single>(record), true};
}

Reply HistorySource::RequestParameter(char code, const char* failureText) {
    const bool volume = code == kCodeArchiveVolumeDirect || code == kCodeArchiveVolumeReverse;
    const bool direct = code == kCodeArchiveVolumeDirect || code == kCodeArchiveTimeDirect;
    std::optional<std::string> held;
    if (selected_) {
        RecordKey key = *selected_;
        key.direct = direct;
        held = store_.Reply(key, volume);
    }
    if (!held) {
        ++missing_;
        return Reply{failureText, kNoReply, false};
    }
    Reply reply{*held, kNoReply, true};
    // A held reply that is no number is still a success; its value then stays kNoReply.
    Single value = 0;
    if (ReplyToSingle(*held, value)) reply.value = value;
    return reply;
}

namespace {

// Nothing is shown of a readout from the store but the position the report names the period by.
class StoredReadoutView : public ReadoutView {
public:
    explicit StoredReadoutView(bool direct) : direct_(direct) {}
    void ShowPosition(const std::string& text) override { position_ = text; }
    std::string PositionShown() override { return position_; }
    void ShowCell(int, int, const std::string&) override {}
    void ShowRowCount(int) override {}
    bool DirectFlow() override { return direct_; }

private:
    bool direct_;
    std::string position_;
};

}  // namespace

std::optional<StoredReadout> ReadStoredPeriod(const HistoryStore& store, const std::string& serial,
                                              bool daily, TDateTime start, int hour, bool direct) {
    // The end is exclusive: 32 days from the 1st take in the longest month and the day after it.
    const TDateTime until = IncDay(start, daily ? 2 : 32);
    const std::optional<TDateTime> readAt = store.LastRead(serial, start, until);
    if (!readAt) return std::nullopt;
    HistorySource source(store, serial, start, *readAt);
    StoredReadoutView view(direct);
    ArchiveReadout readout(source, view);
    readout.SetHeadings();
    readout.period.myDate = start;
    readout.period.DecodeHeldDate();
    readout.SelectPeriod(hour);
    readout.Run(daily ? ReadoutKind::Day : ReadoutKind::Month, start, static_cast<Word>(hour));
    // Missing is read after Run, which makes the requests it counts.
    return StoredReadout{readout.Result(), source.Missing()};
}

}  // namespace dkf
