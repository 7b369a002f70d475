// The fleet's sites file from any text: either a sites file that keeps the promises the fleet
// relies on, or a FleetFileError; never a crash, whatever the nesting or the size.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fleet/Fleet.h"
#include "link/LinkChoice.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    dkf::FleetFile f;
    try {
        f = dkf::ParseFleetFile(text, "sites.toml");
    } catch (const dkf::FleetFileError&) {
        return 0;
    }
    if (f.sites.empty() || f.retries < 0 || f.retries > 10 || !std::isfinite(f.retryDelay) ||
        f.retryDelay < 0 || f.retryDelay > 3600 || f.parallel < 1 ||
        f.parallel > dkf::kMaxParallel) {
        std::abort();
    }
    // A broker's URL without a password; topic prefixes without wildcards.
    if (f.mqtt && (!dkf::MqttUrlProblem(f.mqtt->url).empty() ||
                   dkf::ParseMqttUrl(f.mqtt->url).user.find(':') != std::string::npos ||
                   !dkf::IsTopicPrefix(f.mqtt->topicPrefix) ||
                   !dkf::IsTopicPrefix(f.mqtt->discoveryPrefix))) {
        std::abort();
    }
    for (const dkf::FleetSite& s : f.sites) {
        if (s.port.empty() || s.name.empty() || s.addresses.empty() ||
            dkf::ParseLinkChoice(s.link.Text()) != s.link || s.depthDays < 1 ||
            s.depthDays > 3660) {
            std::abort();
        }
        for (int a : s.addresses) {
            if (a < 1 || a > 31) std::abort();
        }
        // What a name prints as holds no control character.
        for (const char c : dkf::PrintableName(s.name)) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
        }
    }
    return 0;
}
