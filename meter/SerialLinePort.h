/*
 * Adapts the serial component to the LinePort interface, so that code holding a LinePort need not
 * know the component. Calls are mostly forwarded as they come, and the link state is the
 * component's own, asked for each time.
 */
#pragma once
// The meter line's port on a local serial port: the serial component, set to the line's 9600 8N1.
#include <memory>
#include <string>

#include "net/LinePort.h"
#include "serial/BCPort.h"

namespace dkf {

class SerialLinePort final : public LinePort {
public:
    SerialLinePort(CommApi& api, EventLoop& loop);
    ~SerialLinePort() override;

    // The reference is valid only while this object lives.
    TBComPort& Component() { return *port_; }

    std::string Name() const override { return port_->Port(); }
    void Open(const std::string& name) override;
    void Close() override { port_->Close(); }
    bool LinkUp() const override { return port_->Connected(); }
    void Write(const Byte* data, Integer count) override { port_->Write(data, count); }
    Integer Waiting() override { return port_->InBufCount(); }
    Integer Read(Byte* into, Integer count) override { return port_->Read(into, count); }
    void Drop() override { port_->ClearBuffer(true, true); }
    void SetControlLines(bool dtr, bool rts) override;
    void SetTraceHook(LineTraceHook hook) override { port_->SetTraceHook(std::move(hook)); }
    void ReaderPolls(bool on) override { port_->SetReaderPolls(on); }

private:
    // Its carrier handler captures this adapter, so the component must not outlive it; sole
    // ownership ensures that.
    std::unique_ptr<TBComPort> port_;
};

}  // namespace dkf
