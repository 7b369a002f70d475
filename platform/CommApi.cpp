#include "platform/CommApi.h"

#include <atomic>

#include "platform/CommApiLinux.h"

namespace dkf {

namespace {
std::atomic<CommApi*> g_api{nullptr};
CommApi& Linux() {
    static LinuxCommApi api;
    return api;
}
}  // namespace

CommApi& CommDevice() {
    CommApi* api = g_api.load();
    return api ? *api : Linux();
}

void SetCommDevice(CommApi* api) {
    g_api.store(api);
}

}  // namespace dkf
