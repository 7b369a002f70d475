/*
 * Carries the window's choices between runs through an INI file. SaveSettings reads them from the
 * form's controls, and RestoreSettings checks each stored value before putting it back, so a
 * missing or unusable one leaves the control alone or falls back to a default. The flags in
 * RememberedParts exclude single values from both directions, which also keeps what an earlier run
 * stored for them.
 */
#include "ui/Settings.h"

#include <QSettings>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/DefaultPeriods.h"
#include "app/Unit1.h"
#include "platform/DateUtils.h"
#include "ui/Appearance.h"

namespace dkf::ui {

namespace {

// Each call opens the file anew; pending writes reach the disk at the latest when the returned
// object is destroyed.
std::unique_ptr<QSettings> Store(const RememberedParts& parts) {
    return std::make_unique<QSettings>(ToQString(parts.file), QSettings::IniFormat);
}

// Pads with zeros to a fixed width: year 2024, month 3, day 5 gives 2024-03-05, which FromIsoDate
// reads back.
QString IsoDate(TDateTime d) {
    Word y = 0, m = 0, day = 0;
    DecodeDate(d, y, m, day);
    return QStringLiteral("%1-%2-%3")
        .arg(y, 4, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(day, 2, 10, QLatin1Char('0'));
}

bool FromIsoDate(const QString& text, TDateTime& out) {
    const QStringList parts = text.split(QLatin1Char('-'));
    if (parts.size() != 3) return false;
    bool ok1 = false, ok2 = false, ok3 = false;
    const int y = parts[0].toInt(&ok1), m = parts[1].toInt(&ok2), d = parts[2].toInt(&ok3);
    // The month is checked before DaysInAMonth is asked about it, so that call gets only 1 to 12.
    // 2023-02-29 is refused because 29 exceeds 28. On failure the output is left untouched.
    if (!ok1 || !ok2 || !ok3 || y < 1900 || y > 2999 || m < 1 || m > 12 || d < 1 ||
        d > DaysInAMonth(static_cast<Word>(y), static_cast<Word>(m))) {
        return false;
    }
    out = EncodeDate(static_cast<Word>(y), static_cast<Word>(m), static_cast<Word>(d));
    return true;
}

// The period start as the window holds it: the picker's date and the hour spinner.
void SetPeriod(TForm1& f, TDateTime date, int hour) {
    f.DateTimePicker1.SetDate(date);
    // The close-up handler is called directly, after the date is set, so that it works with the
    // new date.
    f.DateTimePicker1CloseUp(&f);
    f.UpDown5.SetPosition(hour);
    f.cas_poyas.SetText(std::to_string(hour));
}

}  // namespace

// An empty XDG_CONFIG_HOME counts as unset. Without HOME the path becomes relative to the current
// directory.
std::string DefaultSettingsPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    const std::filesystem::path base = config && *config
                                           ? std::filesystem::path(config)
                                           : std::filesystem::path(home ? home : ".") / ".config";
    return (base / "dkfstat" / "dkfstat.conf").string();
}

bool RememberedFastMode(const RememberedParts& parts) {
    return Store(parts)->value(QStringLiteral("fast"), false).toBool();
}

void RestoreSettings(TForm1& f, QWidget& window, const RememberedParts& parts, TDateTime now) {
    const auto store = Store(parts);
    QSettings& s = *store;
    if (parts.port) {
        const std::string port = ToStdString(s.value(QStringLiteral("port")).toString());
        const auto& items = f.cbPort.Items();
        // A port that is still there: in the list, or a device path typed in.
        std::error_code ec;
        // The error_code overload keeps an unreadable path from throwing; it just counts as
        // absent.
        if (!port.empty() && (std::find(items.begin(), items.end(), port) != items.end() ||
                              std::filesystem::exists(port, ec))) {
            f.cbPort.SetText(port);
        }
    }
    const std::string link = ToStdString(s.value(QStringLiteral("link")).toString());
    const auto& entries = f.telefon.Items();
    const auto entry = std::find(entries.begin(), entries.end(), link);
    // The entry is selected by its index in the current list, so a link whose text is no longer
    // listed is ignored.
    if (!link.empty() && entry != entries.end()) {
        f.telefon.UserSelect(static_cast<int>(entry - entries.begin()));
    }
    // Text that is not a number converts to 0, which the range check below rejects.
    const int address = s.value(QStringLiteral("address"), 1).toInt();
    if (address >= 1 && address <= 31) {
        f.UpDown1.SetPosition(address);
        f.e_Nomer.SetText(std::to_string(address));
    }
    // Only a stored false causes a click; otherwise the form keeps the flow it started with.
    if (!s.value(QStringLiteral("directFlow"), true).toBool()) {
        f.RadioButton2.Click();
    }
    TDateTime date = 0;
    const int hour = s.value(QStringLiteral("period/hour"), 0).toInt();
    if (!parts.period) {
        // The caller sets its own.
    } else if (FromIsoDate(s.value(QStringLiteral("period/date")).toString(), date) && hour >= 0 &&
               hour <= 23) {
        SetPeriod(f, date, hour);
    } else {
        // Reached when the date is missing or malformed or the hour is outside 0 to 23; date and
        // hour are then replaced together, never mixed.
        SetPeriod(f, PreviousMonthStart(now), 0);
    }
    const QByteArray geometry = s.value(QStringLiteral("window/geometry")).toByteArray();
    if (!geometry.isEmpty()) window.restoreGeometry(geometry);
}

void SaveSettings(TForm1& f, const QWidget& window, const RememberedParts& parts, TDateTime now) {
    const auto store = Store(parts);
    QSettings& s = *store;
    if (parts.port) s.setValue(QStringLiteral("port"), ToQString(f.cbPort.Text()));
    s.setValue(QStringLiteral("link"), ToQString(f.telefon.Text()));
    s.setValue(QStringLiteral("address"), f.UpDown1.Position());
    s.setValue(QStringLiteral("directFlow"), f.RadioButton1.Checked());
    if (parts.fast) s.setValue(QStringLiteral("fast"), f.Line().FastMode());
    // The date comes from the readout's period and the hour from the spinner.
    const Period& p = f.Readout().period;
    const TDateTime date = EncodeDate(p.myG, p.myM, p.myD);
    const int hour = f.UpDown5.Position();
    if (!parts.period) {
        // The demo's period is its own.
    } else if (date == PreviousMonthStart(now) && hour == 0) {
        // Removing the group drops both date and hour. The hour must be 0 as well: the first of
        // the previous month at hour 5 counts as a choice and is stored.
        s.remove(QStringLiteral("period"));
    } else {
        s.setValue(QStringLiteral("period/date"), IsoDate(date));
        s.setValue(QStringLiteral("period/hour"), hour);
    }
    s.setValue(QStringLiteral("window/geometry"), window.saveGeometry());
}

}  // namespace dkf::ui
