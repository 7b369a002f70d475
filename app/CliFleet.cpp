#include "app/CliCommand.h"

namespace dkf {

int FleetCommand(const CliContext& c) {
    c.err << "dkfstat-cli: fleet: not built yet\n";
    return kExitUsage;
}

}  // namespace dkf
