#include "net/NetworkAddress.h"

#include <gtest/gtest.h>

#include <string>

using Net::Address;

TEST(NetworkAddress, NamesOfBothKinds)
{
    using P = Address::Protocol;
    const struct {
        const char* name;
        Address address;
        const char* spelled; // name() of the address
        // clang-format off
    } cases[] = {
        {"rtu+tcp://10.0.0.20:4001",      {P::RtuOverTcp, "10.0.0.20", 4001},     "rtu+tcp://10.0.0.20:4001"},
        {"mbtcp://10.0.0.20",             {P::ModbusTcp, "10.0.0.20", 502},       "mbtcp://10.0.0.20:502"},
        {"mbtcp://gateway.plant-3:1502",  {P::ModbusTcp, "gateway.plant-3", 1502}, "mbtcp://gateway.plant-3:1502"},
        {"MBTCP://Gateway_1",             {P::ModbusTcp, "Gateway_1", 502},       "mbtcp://Gateway_1:502"},
        {"RTU+TCP://host:1",              {P::RtuOverTcp, "host", 1},             "rtu+tcp://host:1"},
        {"mbtcp://[fd00::20]:1502",       {P::ModbusTcp, "fd00::20", 1502},       "mbtcp://[fd00::20]:1502"},
        {"mbtcp://[::1]",                 {P::ModbusTcp, "::1", 502},             "mbtcp://[::1]:502"},
        {"rtu+tcp://[fe80::1%eth0]:4001", {P::RtuOverTcp, "fe80::1%eth0", 4001},  "rtu+tcp://[fe80::1%eth0]:4001"},
        {"mbtcp://host:65535",            {P::ModbusTcp, "host", 65535},          "mbtcp://host:65535"},
        // Left to the user of the name: a host and a port other than 0 to connect to.
        {"mbtcp://:1502",                 {P::ModbusTcp, "", 1502},               "mbtcp://:1502"},
        {"rtu+tcp://127.0.0.1:0",         {P::RtuOverTcp, "127.0.0.1", 0},        "rtu+tcp://127.0.0.1:0"},
    };
    // clang-format on
    for (const auto& c : cases) {
        const Net::ParsedAddress parsed = Net::ParseAddress(c.name);
        // Must be an ASSERT: the next lines dereference the address, which is empty when parsing
        // failed.
        ASSERT_TRUE(parsed.address) << c.name << ": " << parsed.error;
        EXPECT_EQ(*parsed.address, c.address) << c.name;
        // Compared with its own column, since name() gives the full spelling and not the text that
        // was parsed.
        EXPECT_EQ(parsed.address->name(), c.spelled) << c.name;
    }
}

// rtu+tcp has no default port, so leaving it out is an error here, though mbtcp accepts it. 65536
// is one past the highest port taken above.
TEST(NetworkAddress, NamesThatAreNoAddressSayWhy)
{
    const struct {
        const char* name;
        const char* error;
        // clang-format off
    } cases[] = {
        {"rtu+tcp://10.0.0.20",        "no port after the host: rtu+tcp://HOST:PORT"},
        {"mbtcp://host:",              "the port is a number from 0 to 65535, not "},
        {"mbtcp://host:65536",         "the port is a number from 0 to 65535, not 65536"},
        {"mbtcp://host:502/",          "the port is a number from 0 to 65535, not 502/"},
        {"mbtcp://host:-1",            "the port is a number from 0 to 65535, not -1"},
        {"tcp://host:502",             "unknown kind tcp://: rtu+tcp:// or mbtcp://"},
        {"rtu://host:502",             "unknown kind rtu://: rtu+tcp:// or mbtcp://"},
        {"mbtcp://fd00::20:502",       "an IPv6 address goes in brackets, as in mbtcp://[fd00::20]:502"},
        {"mbtcp://[fd00::20",          "no ']' after the IPv6 address"},
        {"mbtcp://[10.0.0.20]:502",    "brackets hold an IPv6 address, not 10.0.0.20"},
        {"mbtcp://[::1]502",           "unexpected text after the IPv6 address: 502"},
        {"mbtcp://gate way",           "a host name holds letters, digits, '-', '.' and '_' only: gate way"},
        {"mbtcp://host/x:502",         "a host name holds letters, digits, '-', '.' and '_' only: host/x"},
        {"/dev/ttyUSB0",               "not of the form KIND://HOST:PORT"},
    };
    // clang-format on
    for (const auto& c : cases) {
        const Net::ParsedAddress parsed = Net::ParseAddress(c.name);
        EXPECT_FALSE(parsed.address) << c.name;
        EXPECT_EQ(parsed.error, c.error) << c.name;
    }
}

// Which texts are network names at all: the rest are device paths, as ever.
TEST(NetworkAddress, NetworkNamesAndDevicePaths)
{
    const struct {
        const char* text;
        bool network;
        // clang-format off
    } cases[] = {
        {"mbtcp://10.0.0.20", true},
        {"rtu+tcp://host:4001", true},
        {"tcp://host:502", true}, // a kind mistyped: refused as a network name, not opened as a file
        {"x-1.y://", true},
        {"/dev/ttyUSB0", false},
        {"/dev/serial/by-id/usb-a://b", false},
        {"COM3", false},
        {"://host", false},
        {"1tcp://host", false},
        {"mb tcp://host", false},
        {"ttyS0", false},
        {"", false},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(Net::IsNetworkPortName(c.text), c.network) << c.text;
}
