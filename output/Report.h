#pragma once
// The report's inputs as the window holds them after a readout.
#include "output/ReportDocument.h"

namespace dkf {
class TForm1;
// The table, serial text, readout values and flow direction that Button2Click reports on.
ReportInputs ReportInputsFromForm(const TForm1& f);
}  // namespace dkf
