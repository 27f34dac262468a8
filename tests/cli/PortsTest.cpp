// What ports says of each port: its columns aligned however long the names, and a network port
// not called one that opens until a connect is tried. In-process on a simulated line.

#include "cli/Values.h"
#include "tests/cli/SimEnvironment.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

TEST(Ports, ColumnsLineUpWithLongDeviceNamesAndANetworkPortIsNotTried)
{
    SimEnvironment env;
    env.line.attachModule(2);
    env.line.attachModule(12);
    env.portMap = {
        {1, "/dev/ttySIM0", {}, {}},
        {2, "/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KXYZ1-if00-port0", "FT232R USB UART (FTDI)"},
        {12, "/dev/serial/by-id/usb-Silicon_Labs_CP2102N_0001-if00-port0", {}, "CP2102N"},
        {5, "mbtcp://10.0.0.20", {}, "Modbus TCP"},
    };
    const SimEnvironment::Outcome r = env.run({"ports"});
    EXPECT_EQ(r.status, Cli::ExitOk) << r.err;
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    // Every status starts in the same column.
    const std::size_t column = lines[0].find("opens");
    for (const std::string& line : lines) {
        const std::size_t status = std::min({line.find("opens"), line.find("network"), line.find("cannot")});
        EXPECT_EQ(Cli::DisplayWidth(line.substr(0, status)), Cli::DisplayWidth(lines[0].substr(0, column))) << r.out;
    }
    EXPECT_NE(lines[3].find("network, not tried (ports --check connects)"), std::string::npos) << r.out;
    EXPECT_EQ(lines[3].find("opens"), std::string::npos) << r.out;

    const SimEnvironment::Outcome json = env.run({"ports", "--json"});
    EXPECT_NE(
        json.out.find("\"device\":\"mbtcp://10.0.0.20\",\"by-id\":\"\",\"adapter\":\"Modbus TCP\",\"opens\":null"),
        std::string::npos)
        << json.out;
}

} // namespace
