#pragma once
// Alarms on the stored archive: a leak at night, reverse flow, a meter that stopped or lost power,
// a day far above the usual, a counter that went down, a meter that sent nothing new. The rules
// are pure functions of the intervals between held records; what they find is kept in the store
// so that an alarm is raised once and cleared when its condition ends.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "history/HistoryStore.h"
#include "history/Intervals.h"
#include "platform/Types.h"

namespace dkf {

// The rules' thresholds; a rule without one is off.
struct AlarmSettings {
    std::optional<int> staleDays = 2;       // no new record for that many days
    std::optional<double> nightFlowM3;      // the smallest hour of 01:00-05:00 above it
    int nightFlowDays = 2;                  // ... for that many nights in a row
    std::optional<double> reverseM3 = 0.1;  // a day's reverse volume above it
    std::optional<int> stoppedDays = 3;     // no forward volume for that many days
    // The operating time fell short of the wall time by more than this. Off until set: a meter
    // whose operating time runs only while water flows falls short every quiet night.
    std::optional<int> powerCutMinutes;
    std::optional<double> spikeFactor = 3;  // a day above this times the median of 28 before
    bool reset = true;                      // a counter went down
};

// The rules' names, in the order they are judged.
const std::vector<std::string>& AlarmRules();

// One run of hours in which a rule's condition held.
struct AlarmEpisode {
    std::string rule;
    HourNumber first = 0, last = 0;
    std::optional<double> value, threshold;
    bool ongoing = false;  // it held up to the last hour the rule could judge
};

struct AlarmFindings {
    std::vector<AlarmEpisode> episodes;
    // The last hour each rule could judge; a rule not named could judge nothing.
    std::map<std::string, HourNumber> judgedThrough;
};

// What the rules are given: the intervals between consecutive held records of each flow, oldest
// first, and the moment the archive is judged at.
struct AlarmInputs {
    std::vector<Interval> direct, reverse;
    HourNumber judgeFrom = 0;  // episodes that ended before this hour were judged before
    TDateTime now = 0;
    bool judgeStale = true;  // the meter is meant to be read up to yesterday
};

AlarmFindings FindAlarms(const AlarmInputs& in, const AlarmSettings& settings);

// The intervals between consecutive records of one flow (as HistoryStore::Records gives them).
std::vector<Interval> HeldIntervals(const std::vector<StoredRecord>& records);

// An alarm raised or cleared by an evaluation.
struct AlarmEvent {
    bool raised = true;  // else cleared
    StoredAlarm alarm;
};

// Brings the stored alarms of a meter in line with what was found: an episode not stored is
// raised, a stored one is carried on, one that ended is cleared.
std::vector<AlarmEvent> UpdateAlarms(HistoryStore& store, const std::string& serial,
                                     const AlarmFindings& found, TDateTime now);

// Judges the meter's records from `judgeFrom` on (with the weeks before as context) and updates
// its alarms.
std::vector<AlarmEvent> EvaluateAlarms(HistoryStore& store, const std::string& serial,
                                       const AlarmSettings& settings, HourNumber judgeFrom,
                                       TDateTime now, bool judgeStale);

// "2024-02-01 05" of an hour.
std::string AlarmHourText(HourNumber hour);
// An alarm as one JSON object (numbers as numbers, times in ISO 8601); `event` raised/cleared,
// or empty for none.
std::string AlarmJson(const StoredAlarm& a, const std::string& event, const std::string& site);

}  // namespace dkf
