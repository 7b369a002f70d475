/*
 * Polls the bus addresses in rising order over a line the caller has opened, collecting the meters
 * that answer.
 */
#include "app/BusScan.h"

#include <string>

namespace dkf {

std::vector<BusMeter> ScanBus(MeterLine& line, const std::function<bool(int address)>& before,
                              const std::function<void(const BusMeter&)>& found) {
    std::vector<BusMeter> meters;
    for (int address = kFirstBusAddress; address <= kLastBusAddress; ++address) {
        if (before && !before(address)) break;
        BusMeter m{address, line.DKF_Nomer(address, std::to_string(address), nullptr)};
        // A silent address is only skipped; the later ones are still asked.
        if (!m.id.answered) continue;
        meters.push_back(m);
        if (found) found(m);
    }
    return meters;
}

}  // namespace dkf
