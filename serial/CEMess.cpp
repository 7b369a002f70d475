#include "serial/CEMess.h"

#include "platform/SysUtils.h"

namespace dkf {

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
};

std::string NoPermissionMessage(const std::string& device, const std::string& group) {
    return Format(CEMess[16], device.c_str(), group.c_str(), group.c_str());
}

}  // namespace dkf
