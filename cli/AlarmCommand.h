#pragma once
// The program run for an alarm: started directly (no shell, nothing interpolated), handed the
// alarm as JSON on its standard input, and stopped when it takes too long.
#include <string>

namespace dkf {

// Runs `program` with no arguments, `input` on its standard input, its output thrown away.
// Empty when it ran and exited 0; else what went wrong ("exit status 3", "killed after 10 s").
std::string RunAlarmCommand(const std::string& program, const std::string& input,
                            double timeoutSeconds);

}  // namespace dkf
