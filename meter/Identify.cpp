/*
 * Identifies a meter with up to three requests: serial number, diameter, archive. The first alone
 * decides whether the meter counts as answered and whether the others are sent. The view may be
 * null; otherwise it gets the same record after each step, filled a little further.
 */
#include "meter/MeterLine.h"
#include "platform/SysUtils.h"

namespace dkf {
namespace {

// A whole number, right-aligned in at least five characters.
std::string FormatWhole(const std::string& valueText) {
    return Format("%5.0f", StrToFloat(ValueText(valueText)));
}

}  // namespace

Identification MeterLine::DKF_Nomer(Integer address, const std::string& addressText,
                                    IdentifyView* view) {
    ai = address;
    Identification id;
    if (!Connected()) return id;
    const std::string prefix = "DKF адрес " + addressText;

    e1_text(prefix + " запрос номера");
    const Reply serial = RequestParameter(kCodeSerial, "0.0");
    if (!serial.Answered()) {
        e1_text(prefix + " не ответил");
        // The record still holds its defaults here, so the view gets "0000" and a blank.
        if (view) {
            view->ShowSerial(id);
            view->ShowDiameter(id);
        }
        return id;
    }
    id.answered = true;
    id.serial = FormatWhole(serial.text);
    if (view) view->ShowSerial(id);
    e1_text(prefix + " ответил");

    const Reply diameter = RequestParameter(kCodeDiameter, "0.0");
    if (diameter.Answered()) {
        id.diameter = FormatWhole(diameter.text);
        if (view) view->ShowDiameter(id);
        e1_text(prefix + " запрос диаметра");
    } else {
        e1_text(prefix + " не ответил");
        if (view) view->ShowDiameter(id);
    }

    e1_text(prefix + " - просмотр данных");
    // Without a number the reply's value stays kNoReply, 1.0E11, which is not below 9.0E10, so
    // archive becomes false; it stays empty only when it was not asked for.
    id.archive = RequestRecord('0', '0', '0', '0', "10E10").Answered();
    if (view) view->ShowArchive(id);
    return id;
}

}  // namespace dkf
