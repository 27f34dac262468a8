// The command line's bus scan against mv48t-sim on a pseudo-terminal, in real time: the modules of
// the program's --module options, found over Qt Serial Port.

#include "detect/BlockingBusScan.h"
#include "platform/PortMap.h"
#include "platform/QtSio.h"
#include "tests/support/DeviceLineTime.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int Port = 1;

// mv48t-sim with the given modules; it ends by itself after a minute, should a test leave it.
class SimModules {
public:
    explicit SimModules(const QStringList& modules)
    {
        QStringList arguments{"--no-drift", "--time-limit", "60"};
        for (const QString& m : modules)
            arguments << "--module" << m;
        m_process.start(QStringLiteral(MV48T_SIM_PROGRAM), arguments);
        if (m_process.waitForReadyRead(10000) && m_process.canReadLine()) {
            SerialDevice device;
            device.path = QString::fromUtf8(m_process.readLine().trimmed());
            sio.emplace(PortMap::fromDevices({device}));
        }
    }
    ~SimModules()
    {
        sio.reset();
        m_process.kill();
        m_process.waitForFinished(2000);
    }
    SimModules(const SimModules&) = delete;
    SimModules& operator=(const SimModules&) = delete;

    std::optional<QtSio> sio;

private:
    QProcess m_process;
};

std::vector<std::string> found(const BusScan& scan)
{
    std::vector<std::string> all;
    for (const BusScan::Module& m : scan.modules())
        all.push_back(std::to_string(m.station) + " at " + std::to_string(m.line.baudRate));
    return all;
}

} // namespace

// At each rate the read at station 00; at the module's, the read at its station that confirms it.
TEST(BusScanOnPty, FindsALoneModuleWithOneRequestAtEachRateAndItsConfirmation)
{
    SimModules sim({"7@19200"});
    ASSERT_TRUE(sim.sio);
    DeviceLineTime time(*sim.sio);
    BusScan::Plan plan;
    plan.rates = BusScan::moduleRates();
    plan.wait = 50ms;
    BusScan scan(plan);
    std::map<int, int> requests; // by rate
    BlockingBusScan blocking(*sim.sio, Port, time, {}, [&](Modbus::Micros, const Modbus::LineEvent& e) {
        if (e.kind == Modbus::LineEvent::Kind::Sent)
            ++requests[scan.current()->line.baudRate];
    });
    ASSERT_EQ(blocking.run(scan), BlockingBusScan::End::Done);
    EXPECT_EQ(found(scan), std::vector<std::string>{"7 at 19200"});
    EXPECT_EQ(requests.size(), plan.rates.size());
    for (const auto& [rate, count] : requests)
        EXPECT_EQ(count, rate == 19200 ? 2 : 1) << rate;
    EXPECT_FALSE(blocking.lowLatency()) << "a pseudo-terminal has no such flag";
}

TEST(BusScanOnPty, SweepsWhereModulesCollideAndReportsTwoAtOneStation)
{
    SimModules sim({"1", "7", "7", "12", "5@19200"});
    ASSERT_TRUE(sim.sio);
    DeviceLineTime time(*sim.sio);
    BusScan::Plan plan;
    plan.rates = {9600};
    plan.lastStation = 15;
    BusScan scan(plan);
    BlockingBusScan blocking(*sim.sio, Port, time);
    ASSERT_EQ(blocking.run(scan), BlockingBusScan::End::Done);
    EXPECT_EQ(found(scan), (std::vector<std::string>{"1 at 9600", "12 at 9600"}));
    ASSERT_EQ(scan.collisions().size(), 1u);
    EXPECT_EQ(scan.collisions().front().station, 7);
}
