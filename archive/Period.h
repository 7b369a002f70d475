#pragma once
// Report period selection: the held start date and hour, and the recomputation.
namespace dkf {}  // namespace dkf
