// The serial library and the port map on Windows: what a failed open says, and COM numbers.

#include "platform/PortMap.h"
#include "platform/QtSio.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <map>

#include <gtest/gtest.h>

namespace {

// Sets only the path of each device and leaves its other fields at their defaults, so a case is
// told by its paths alone.
PortMap mapOf(const std::vector<QString>& paths)
{
    std::vector<SerialDevice> devices;
    for (const QString& path : paths)
        devices.push_back(SerialDevice{path});
    return PortMap::fromDevices(devices);
}

} // namespace

TEST(QtSioOnWindows, AFailedOpenSaysWhy)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("not-a-port.txt"));
    // The unnamed QFile creates an empty file and is destroyed at the end of the statement, which
    // closes it: the file exists for the last case and the test holds no handle to it.
    QFile(file).open(QIODevice::WriteOnly);
    const struct {
        const char* what;
        QString path;
        PortProblem::Kind kind;
    } cases[] = {
        {"a COM port that is not there", QStringLiteral("\\\\.\\COM87"), PortProblem::Kind::Missing},
        {"a COM port by its short name", QStringLiteral("COM88"), PortProblem::Kind::Missing},
        {"a file in a folder that is not there", dir.filePath(QStringLiteral("none/COM1")), PortProblem::Kind::Missing},
        {"a file", file, PortProblem::Kind::NotATerminal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QtSio sio(mapOf({c.path}));
        // The map holds one device, so its first port is the one under test; the number is asked
        // for because a path like not-a-port.txt carries none.
        const int port = sio.portMap().ports().front();
        EXPECT_NE(sio.sio_open(port), 0);
        EXPECT_EQ(sio.lastError(port).kind, c.kind);
        // The reason names the device as it was given: COM88 stays COM88.
        EXPECT_EQ(sio.lastError(port).device, c.path.toStdString());
        // Nothing is open: reads and writes fail without a new reason.
        std::uint8_t byte = 0;
        EXPECT_EQ(sio.sio_read(port, &byte, 1), -1);
        EXPECT_EQ(sio.sio_write(port, &byte, 1), -1);
        EXPECT_EQ(sio.lastError(port).kind, c.kind);
    }
}

// COM numbers hold for the list as a whole. COM12 and COM3 give 3 and 12, in ascending order, but
// COM5 beside a network line gives 1 and 2: one path without a number of its own makes COM5 lose
// its 5 too.
TEST(PortMapOnWindows, ComPortsTakeTheirOwnNumbers)
{
    const struct {
        const char* what;
        std::vector<QString> paths;
        std::vector<int> ports;
    } cases[] = {
        {"device names", {QStringLiteral("\\\\.\\COM12"), QStringLiteral("\\\\.\\COM3")}, {3, 12}},
        {"short names", {QStringLiteral("COM7")}, {7}},
        {"a number beyond the tool's", {QStringLiteral("COM101"), QStringLiteral("COM2")}, {1, 2}},
        {"a network line among them", {QStringLiteral("COM5"), QStringLiteral("mbtcp://10.0.0.20")}, {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mapOf(c.paths).ports(), c.ports);
    }
}

// A [Ports] entry adds a port beside Windows' own COM ports, or stands instead of the one of its
// number; the others keep theirs.
TEST(PortMapOnWindows, EntriesAddToTheComPorts)
{
    const std::vector<SerialDevice> present = {{.path = QStringLiteral("\\\\.\\COM3")},
                                               {.path = QStringLiteral("\\\\.\\COM5")}};
    const struct {
        const char* what;
        std::map<int, QString> entries;
        // The whole map expected, number to path, so that a right number with the wrong device
        // behind it fails as well.
        std::map<int, QString> ports;
    } cases[] = {
        {"a network line beside them",
         {{6, QStringLiteral("mbtcp://10.0.0.20")}},
         {{3, QStringLiteral("\\\\.\\COM3")},
          {5, QStringLiteral("\\\\.\\COM5")},
          {6, QStringLiteral("mbtcp://10.0.0.20")}}},
        {"an entry of a port's number",
         {{5, QStringLiteral("rtu+tcp://10.0.0.21:4001")}},
         {{3, QStringLiteral("\\\\.\\COM3")}, {5, QStringLiteral("rtu+tcp://10.0.0.21:4001")}}},
        {"no entry", {}, {{3, QStringLiteral("\\\\.\\COM3")}, {5, QStringLiteral("\\\\.\\COM5")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        // A file for each case keeps entries from leaking into the next. Declared after the
        // folder, the settings are destroyed first and write their file while the folder still
        // exists.
        QSettings settings(dir.filePath(QStringLiteral("mv48t-tool.conf")), QSettings::IniFormat);
        for (const auto& [port, path] : c.entries)
            settings.setValue(QStringLiteral("Ports/COM%1").arg(port), path);
        const PortMap map = PortMap::fromSettings(settings, present);
        std::map<int, QString> ports;
        for (const int port : map.ports())
            ports[port] = map.device(port)->path;
        EXPECT_EQ(ports, c.ports);
    }
}
