// A station where no module answers: the command stops at its first request, which got no byte,
// with one line that says so; a module that answers some requests is still told request by
// request. In-process on a simulated line, on virtual time.

#include "cli/ReadPlan.h"
#include "cli/Values.h"
#include "tests/cli/SimEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

long linesOf(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

TEST(SilentModule, TheFirstRequestWithoutAnyByteEndsTheCommand)
{
    const struct {
        std::vector<std::string_view> words;
        std::size_t requests; // the first request and its retries
        const char* what;     // the request named in the line
    } cases[] = {
        {{"get", "all", "-a", "9"}, 1, "mv48t: stop-bits … parity: no reply within 1000 ms: "},
        {{"get", "all", "-a", "9", "--retries", "2"}, 3, "no reply within 1000 ms (3 attempts): "},
        {{"dump", "-a", "9"}, 1, "no reply within 1000 ms: "},
        {{"set", "-a", "9", "ch1.offset=1", "ch2.offset=2"}, 1, "mv48t: write ch1.offset: no reply"},
        {{"watch", "-a", "9", "-n", "3"}, 1, "no reply within 1000 ms: "},
        {{"restart", "-a", "9"}, 1, "mv48t: write restart: no reply"},
    };
    for (const auto& c : cases) {
        SimEnvironment env;
        const SimEnvironment::Outcome r = env.run(c.words);
        const std::string command(c.words.front());
        EXPECT_EQ(r.status, Cli::ExitDevice) << command << "\n" << r.err;
        EXPECT_EQ(env.line.written(SimEnvironment::Port).size(), c.requests) << command;
        EXPECT_EQ(linesOf(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(c.what), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("no module answered at station 9 at 9600 bit/s (the rate a module answered the window at) "
                             "on COM1 (/dev/ttySIM0); check the station (-a), the baud rate (-b) and the wiring, or "
                             "find the module with mv48t detect"),
                  std::string::npos)
            << r.err;
        EXPECT_LT(env.clock.elapsed(), 1100 * c.requests) << command;
    }
}

// Only the first request decides: a module that falls silent after it, or one whose every reply
// is garbled, has each request tried and each failure told.
TEST(SilentModule, AModuleThatAnswersSomethingIsToldRequestByRequest)
{
    const std::size_t requests = Cli::PlanReads(Cli::Expand("all"), 1, Device::ChannelResolution::Tenths).size();
    ASSERT_GT(requests, 2U);
    {
        SimEnvironment env;
        env.whileWaiting = [&] {
            if (env.line.module(SimEnvironment::Port) && env.line.written(SimEnvironment::Port).size() >= 2)
                env.line.detachModule(SimEnvironment::Port);
        };
        const SimEnvironment::Outcome r = env.run({"get", "all"});
        EXPECT_EQ(r.status, Cli::ExitDevice);
        EXPECT_EQ(env.line.written(SimEnvironment::Port).size(), requests);
        EXPECT_EQ(linesOf(r.err), static_cast<long>(requests - 1)) << r.err;
        EXPECT_EQ(r.err.find("no module answered"), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("parity               NONE\n"), std::string::npos) << r.out;
    }
    {
        SimEnvironment env;
        env.line.detachModule(SimEnvironment::Port);
        env.line.attachModule(SimEnvironment::Port, SimEnvironment::steadyModule(), {LineFault::BadCrc});
        const SimEnvironment::Outcome r = env.run({"get", "all"});
        EXPECT_EQ(r.status, Cli::ExitDevice);
        EXPECT_EQ(env.line.written(SimEnvironment::Port).size(), requests);
        EXPECT_EQ(linesOf(r.err), static_cast<long>(requests)) << r.err;
        EXPECT_EQ(r.err.find("no module answered"), std::string::npos) << r.err;
    }
}

} // namespace
