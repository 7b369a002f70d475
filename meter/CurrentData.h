#pragma once
// The meter's current values, one after another as the current-data field shows them.
#include <functional>
#include <string>
#include <vector>

#include "meter/MeterLine.h"

namespace dkf {

struct CurrentValue {
    Integer step = 0;  // the parameter's digit
    bool answered = false;
    std::string text;  // as shown: "V прямой= 25916.061 м3", or "Ошибка в данных - 1"
};

// Asks for the five current values in turn; each is handed to `show` and stays two seconds. An
// answered value is painted at once, a failed one only once its pause is over. Once `stop` holds
// (looked at while a value stays), no further value is asked.
std::vector<CurrentValue> ViewCurrentData(MeterLine& line,
                                          const std::function<void(const CurrentValue&)>& show,
                                          const std::function<bool()>& stop = {});

}  // namespace dkf
