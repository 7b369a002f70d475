/*
 * Creates the process's one Linux device layer on first use.
 */
#include "platform/CommApi.h"

#include "platform/CommApiLinux.h"

namespace dkf {

CommApi& CommDevice() {
    static LinuxCommApi api;
    return api;
}

}  // namespace dkf
