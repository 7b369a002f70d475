// Closing a port while its event thread waits for the Qt event loop to take a delivery.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>

#include "FakeCommApi.h"
#include "SerialTestUtil.h"
#include "platform/qt/QtEventLoop.h"
#include "serial/BCPort.h"

namespace dkf::test {
namespace {

TEST(QtClose, CloseServesThePendingHandOver) {
    int argc = 1;
    char name[] = "serial-qt";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QtEventLoop loop;
    loop.SetQuietErrors(true);
    {
        FakeCommApi fake;
        TBComPort port(nullptr, fake, loop);
        std::atomic<int> rings{0};
        port.OnRing = [&](TObject*) { rings++; };
        port.Open();
        ASSERT_TRUE(fake.WaitForPendingWait());
        fake.Fire(EV_RING);
        ASSERT_TRUE(WaitFor([&] { return fake.Count("GetOverlappedResult") > 0; }));
        EXPECT_TRUE(port.Close());
        EXPECT_EQ(rings.load(), 1);

        // And in ordinary running the Qt pump delivers.
        port.Open();
        ASSERT_TRUE(fake.WaitForPendingWait());
        fake.Fire(EV_RING);
        EXPECT_TRUE(PumpUntil(loop, [&] { return rings.load() == 2; }));
        port.Close();
    }
}

}  // namespace
}  // namespace dkf::test
