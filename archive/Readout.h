#pragma once
// The archive readout into the table: one month of daily records or one day of hourly records.
#include <string>

namespace dkf {

// The readout loop: one reading per pass until the last one, then the totals row.
void tmr1();
// Rows 1 to 34 back to their empty state: column 0 empty, "0" in 1, 2, 3 and 5, "00" in 4.
void cleartable();
// A position of e_DATA as the report names a period end: every ":" becomes ":59 ".
std::string ReportPeriodText(const std::string& position);
// The period controls and the readout buttons while a readout runs: only its own button stays
// live, as "Стоп".
void LockPeriodControls(bool locked);

}  // namespace dkf
