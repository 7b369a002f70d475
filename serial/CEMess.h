#pragma once
// The component's error texts, numbered from 1.
#include <string>

namespace dkf {

inline constexpr int kCEMessCount = 18;
// CEMess[1] .. CEMess[18]; entry 0 is unused. Entries 16 to 18 are templates: 16 device, group,
// group; 17 device; 18 device.
extern const char* const CEMess[kCEMessCount + 1];

// The numbers of the texts for a device that may not be opened, and for one that is no serial
// port.
inline constexpr int kNoPermissionGroup = 16;
inline constexpr int kNotSerialDevice = 17;
inline constexpr int kNoPermissionMode = 18;

// The "no permission" text for a device and the group that owns it and may read and write it;
// an empty group: the device's mode gives no group access.
std::string NoPermissionMessage(const std::string& device, const std::string& group);
std::string NotSerialMessage(const std::string& device);

}  // namespace dkf
