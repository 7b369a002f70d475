#include "serial/BCPort.h"

// Placeholder until the component lands: every port is absent.
namespace dkf {
namespace {
std::string g_port = "COM2";
}
TBComPort::TBComPort(TObject*) {}
TBComPort::~TBComPort() = default;
bool TBComPort::Open() { throw EComPort("Попытка открыть несуществующий COM-порт"); }
bool TBComPort::Close() { return true; }
bool TBComPort::Connected() const { return false; }
const std::string& TBComPort::Port() const { return g_port; }
void TBComPort::SetPort(const std::string& v) { g_port = v; }
void TBComPort::SetBaudRate(TBaudRate) {}
void TBComPort::SetStopBits(TStopBits) {}
void TBComPort::SetParity(TParity) {}
Integer TBComPort::Read(void*, Integer) { throw EComPort("Ошибка чтения из порта"); }
Integer TBComPort::Write(const void*, Integer) { throw EComPort("Ошибка записи в порт"); }
Integer TBComPort::InBufCount() { return 0; }
void TBComPort::ClearBuffer(bool, bool) {}
void TBComPort::SetDTR(bool) {}
void TBComPort::SetRTS(bool) {}
void TBComPort::SetTraceHook(TTraceHook) {}
void EnumComPorts(std::vector<std::string>& Ports) { Ports.clear(); }
}  // namespace dkf
