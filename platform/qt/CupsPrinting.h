#pragma once
// The parts of printing that Qt does not offer, through the CUPS API: the user's default
// printer, as `lpoptions -d` sets it, and a print job that is only submitted once it is complete.
#include <cstddef>
#include <string>

namespace dkf {

// Makes the named destination ("printer" or "printer/instance") the user's default (for root the
// machine's default, as `lpoptions -d`). No shell, no fixed-size buffers: names of any length.
// Returns false, writing nothing, when CUPS knows no such destination. Throws EPrinter when the
// choice cannot be saved.
bool CupsSetUserDefault(const std::string& name);
// The default destination as CUPS resolves it for this user; empty when there is none.
std::string CupsUserDefault();
// Submits a complete PDF document as one job under the given title. Throws EPrinter on failure.
void CupsSubmitPdf(const std::string& name, const std::string& title, const char* data,
                   std::size_t size);

}  // namespace dkf
