#pragma once
// Printing and printer choice.
namespace dkf {
// Binds the printer object to the system's default printer (start-up).
void BindDefaultPrinter();
}  // namespace dkf
