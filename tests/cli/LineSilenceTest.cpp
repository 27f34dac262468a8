// The silence before each request follows the line: a serial device and a device server (RTU over
// TCP, whose bytes go straight onto RS-485) keep 3.5 characters between frames; a Modbus TCP
// gateway frames by its headers, and each request goes the moment the line is open or the reply
// before it is in. In-process on a simulated line, on virtual time.

#include "tests/cli/SimEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The moments, in milliseconds of the command's time, of the requests and replies its trace shows.
struct Traced {
    std::vector<double> sent;
    std::vector<double> received;
};

Traced traced(const std::string& err)
{
    Traced t;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        const double at = std::atof(line.c_str());
        if (line.find(" ms  TX ") != std::string::npos)
            t.sent.push_back(at);
        else if (line.find(" ms  RX ") != std::string::npos)
            t.received.push_back(at);
    }
    return t;
}

struct SilenceCase {
    const char* device;
    bool silence;
};

void PrintTo(const SilenceCase& c, std::ostream* os) { *os << c.device; }

class LineSilence : public ::testing::TestWithParam<SilenceCase> {};

TEST_P(LineSilence, GoesBeforeEachRequestOnlyWhereSilenceEndsFrames)
{
    SimEnvironment env;
    env.portMap = {{SimEnvironment::Port, GetParam().device, {}, {}}};
    const SimEnvironment::Outcome r = env.run({"get", "-v", "-p", "COM1", "temperatures"});
    ASSERT_EQ(r.status, Cli::ExitOk) << r.err;
    const Traced t = traced(r.err);
    ASSERT_EQ(t.sent.size(), 2u) << r.err;
    ASSERT_GE(t.received.size(), 1u) << r.err;
    // 3.5 characters at 9600 bit/s: 4 ms at the simulated line's grain of a millisecond.
    const double gap = GetParam().silence ? 4.0 : 0.0;
    EXPECT_DOUBLE_EQ(t.sent[0], gap) << r.err;
    EXPECT_DOUBLE_EQ(t.sent[1] - t.received[0], gap) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Lines, LineSilence,
                         ::testing::Values(SilenceCase{"/dev/ttySIM0", true},
                                           SilenceCase{"rtu+tcp://10.0.0.21:4001", true},
                                           SilenceCase{"mbtcp://10.0.0.20", false},
                                           SilenceCase{"MBTCP://10.0.0.20:502", false}),
                         [](const auto& row) { return std::to_string(row.index); });

} // namespace
