#include "net/TcpConnection.h"

#include "tests/net/TcpPeer.h"
#include "tests/support/PortProblemPrinter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Kind = PortProblem::Kind;
using Endpoint = TcpConnection::Endpoint;

// A resolver that gives the addresses the test names, whatever the host.
TcpConnection::Resolver Giving(std::vector<Endpoint> endpoints)
{
    return [endpoints = std::move(endpoints)](const std::string&, std::uint16_t) {
        return TcpConnection::Resolved{{}, endpoints};
    };
}

// A host name of several addresses, some of them dead (::1 dropping connection attempts while
// 127.0.0.1 serves), is reached at the first address that takes the connection, within the one
// timeout; it fails only when every address has.
TEST(TcpConnection, AHostIsReachedAtTheFirstOfItsAddressesThatTakesTheConnection)
{
    TcpPeer serving;
    const UnansweredPort dead;
    const Endpoint answering{"127.0.0.1", serving.port()};
    const Endpoint unanswered{"127.0.0.1", dead.port()};
    const Endpoint refusing{"127.0.0.1", RefusingPort()};

    const struct {
        const char* name;
        std::vector<Endpoint> endpoints;
        Kind outcome;
    } cases[] = {
        {"the first dead", {unanswered, answering}, Kind::None},
        {"the first two dead", {unanswered, unanswered, answering}, Kind::None},
        {"the first refusing", {refusing, answering}, Kind::None},
        {"the first serving", {answering, unanswered}, Kind::None},
        {"every one refusing", {refusing, refusing}, Kind::Refused},
        {"one refusing, one dead", {refusing, unanswered}, Kind::TimedOut},
        {"none", {}, Kind::Unresolved},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TcpConnection connection;
        EXPECT_EQ(connection.connect("gateway", 502, 1000, Giving(c.endpoints)).failure, c.outcome);
        EXPECT_EQ(connection.isOpen(), c.outcome == Kind::None);
        if (c.outcome != Kind::None)
            continue;
        ASSERT_TRUE(serving.accept(100)) << "the connection is the serving address's";
        const std::uint8_t byte = 0x5A;
        EXPECT_EQ(connection.send(&byte, 1, 100), 1);
        EXPECT_EQ(serving.read(1), ByteArray{0x5A});
    }
}

TEST(TcpConnection, TheSystemResolverGivesEachAddressInNumericForm)
{
    for (const char* address : {"127.0.0.1", "::1"}) {
        const TcpConnection::Resolved resolved = TcpConnection::resolve(address, 4001);
        EXPECT_EQ(resolved.outcome.failure, Kind::None) << address;
        EXPECT_EQ(resolved.endpoints, (std::vector<Endpoint>{{address, 4001}}));
    }
    EXPECT_EQ(TcpConnection::resolve("gateway.invalid", 502).outcome.failure, Kind::Unresolved);
}

} // namespace
