#pragma once
// Meter identification at the address chosen with UpDown1.
namespace dkf {
void DKF_Nomer();
}  // namespace dkf
