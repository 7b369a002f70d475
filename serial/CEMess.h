#pragma once
// The component's error texts, numbered from 1.
#include <string>

namespace dkf {

inline constexpr int kCEMessCount = 16;
// CEMess[1] .. CEMess[16]; entry 0 is unused. Entry 16 is a template: device, group, group.
extern const char* const CEMess[kCEMessCount + 1];

// The "no permission" text for a device and the group that owns it.
std::string NoPermissionMessage(const std::string& device, const std::string& group);

}  // namespace dkf
