/*
 * Supplies the Russian texts for port errors, looked up by number, and builds the ones that name a
 * device. A number is simply a position in the table, so Raise(11) in the port's code picks the
 * ClearCommError text. The two helpers fill the templates' %s places.
 */
#include "serial/CEMess.h"

#include "platform/SysUtils.h"

namespace dkf {

// Inserting a text in the middle would shift the numbers used by callers. A table shorter than
// kCEMessCount + 1 would still compile and end in null pointers.
const char* const CEMess[kCEMessCount + 1] = {
    "",
    "Попытка открыть несуществующий COM-порт",
    "Порт занят другой программой",
    "Ошибка записи в порт",
    "Ошибка чтения из порта",
    "Недопустимый параметр Async",
    "Ошибка функции PurgeComm",
    "Не удалось получить статус асинхронной операции",
    "Ошибка функции SetCommState",
    "Ошибка функции SetCommTimeouts",
    "Ошибка функции SetupComm",
    "Ошибка функции ClearCommError",
    "Ошибка функции GetCommModemStatus",
    "Ошибка функции EscapeCommFunction",
    "Нельзя менять свойство, пока порт открыт",
    "Ошибка обращения к системному реестру",
    // One message over two lines: the parentheses tell the compiler the concatenation is meant.
    ("Нет прав на доступ к порту %s. Включите пользователя в группу %s, которой принадлежит "
     "устройство (sudo usermod -aG %s $USER), и войдите в систему заново"),
    "%s не последовательный порт: выберите порт из списка (ttyS*, ttyUSB*, ttyACM*)",
    ("Нет прав на доступ к порту %s: права устройства не дают доступа никому, кроме его "
     "владельца. Откройте доступ правилом udev, например строкой SUBSYSTEM==\"tty\", "
     "MODE=\"0660\", GROUP=\"dialout\" в /etc/udev/rules.d/50-dkfstat.rules, и подключите "
     "устройство заново"),
};

std::string NoPermissionMessage(const std::string& device, const std::string& group) {
    if (group.empty()) return Format(CEMess[kNoPermissionMode], device.c_str());
    // Three %s take three arguments: the device, then the group twice, once in the sentence and
    // once in the usermod command.
    return Format(CEMess[kNoPermissionGroup], device.c_str(), group.c_str(), group.c_str());
}

std::string NotSerialMessage(const std::string& device) {
    return Format(CEMess[kNotSerialDevice], device.c_str());
}

}  // namespace dkf
