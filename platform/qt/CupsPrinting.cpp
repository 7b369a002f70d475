/*
 * Changes the user's default through the CUPS destination list and streams a finished PDF into a
 * new job. Names are split into printer and instance before CUPS sees them. A submission runs in a
 * fixed order: create the job, start its one document, write the data, finish. Once the job
 * exists, a failure cancels it and throws EPrinter with CUPS's own error text.
 */
#include "platform/qt/CupsPrinting.h"

#include <cups/cups.h>

#include "platform/Printer.h"

namespace dkf {

namespace {

// The destination list of one cupsGetDests2 call, freed however the caller leaves.
class DestList {
public:
    DestList() { count_ = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests_); }
    ~DestList() { cupsFreeDests(count_, dests_); }
    DestList(const DestList&) = delete;
    DestList& operator=(const DestList&) = delete;
    int Count() const { return count_; }
    cups_dest_t* Dests() { return dests_; }

private:
    int count_ = 0;
    cups_dest_t* dests_ = nullptr;
};

// Splits at the first slash: "lab/draft" gives "lab" and "draft". Without a slash, find returns
// npos, so substr takes the whole name and the instance is empty.
void SplitInstance(const std::string& name, std::string& printer, std::string& instance) {
    const auto slash = name.find('/');
    printer = name.substr(0, slash);
    instance = slash == std::string::npos ? std::string() : name.substr(slash + 1);
}

[[noreturn]] void Fail(const std::string& what) {
    throw EPrinter(what + ": " + cupsLastErrorString());
}

}  // namespace

bool CupsSetUserDefault(const std::string& name) {
    std::string printer;
    std::string instance;
    SplitInstance(name, printer, instance);
    DestList list;
    cups_dest_t* dest = cupsGetDest(printer.c_str(), instance.empty() ? nullptr : instance.c_str(),
                                    list.Count(), list.Dests());
    if (dest == nullptr) return false;
    // dest points into this same array, so clearing every mark and then setting that one leaves
    // exactly one default in the list that is saved.
    for (int i = 0; i < list.Count(); ++i) list.Dests()[i].is_default = 0;
    dest->is_default = 1;
    if (cupsSetDests2(CUPS_HTTP_DEFAULT, list.Count(), list.Dests()) != 0)
        Fail("The default printer could not be saved");
    return true;
}

std::string CupsUserDefault() {
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    if (dest == nullptr) return {};
    // Copied out because cupsFreeDests releases the strings that dest points to.
    std::string name = dest->name;
    if (dest->instance != nullptr) name += std::string("/") + dest->instance;
    cupsFreeDests(1, dest);
    return name;
}

void CupsSubmitPdf(const std::string& name, const std::string& title, const char* data,
                   std::size_t size) {
    std::string printer;
    std::string instance;
    SplitInstance(name, printer, instance);
    const char* jobTitle = title.empty() ? nullptr : title.c_str();
    const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, printer.c_str(), jobTitle, 0, nullptr);
    if (job == 0) Fail("The print job could not be created on " + name);
    if (cupsStartDocument(CUPS_HTTP_DEFAULT, printer.c_str(), job, jobTitle, CUPS_FORMAT_PDF, 1) !=
        HTTP_STATUS_CONTINUE) {
        // Taken before the cancel, which is a CUPS request of its own and may replace the last
        // error.
        const std::string reason = cupsLastErrorString();
        cupsCancelJob2(CUPS_HTTP_DEFAULT, printer.c_str(), job, 0);
        throw EPrinter("The report could not be sent to " + name + ": " + reason);
    }
    const bool written =
        cupsWriteRequestData(CUPS_HTTP_DEFAULT, data, size) == HTTP_STATUS_CONTINUE;
    // The response is read in every case, so the connection stays usable.
    const ipp_status_t finished = cupsFinishDocument(CUPS_HTTP_DEFAULT, printer.c_str());
    // Statuses from 0 up to this one are successes.
    if (!written || finished > IPP_STATUS_OK_CONFLICTING) {
        const std::string reason = cupsLastErrorString();
        cupsCancelJob2(CUPS_HTTP_DEFAULT, printer.c_str(), job, 0);
        throw EPrinter("The report could not be sent to " + name + ": " + reason);
    }
}

}  // namespace dkf
