#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The names of network ports: a module behind a serial device server or a Modbus gateway.
//
//   rtu+tcp://HOST:PORT   RTU frames with their CRC, unchanged, over a TCP stream (a serial device
//                         server in raw TCP mode); the port has no default
//   mbtcp://HOST[:PORT]   Modbus TCP (a gateway to the RS-485 line): MBAP header, unit id = station,
//                         no CRC; port 502 by default
//
// HOST is a name, an IPv4 address or an IPv6 address in brackets (mbtcp://[fd00::20]:502). The
// kind is written in any case; nothing may follow the port.
namespace Net {

inline constexpr std::uint16_t ModbusTcpPort = 502;

struct Address {
    enum class Protocol { RtuOverTcp, ModbusTcp };

    Protocol protocol = Protocol::ModbusTcp;
    std::string host;       // without brackets; empty when the name gives none
    std::uint16_t port = 0; // 0 when the name says 0

    // The name in its own spelling: "mbtcp://10.0.0.20:502", "rtu+tcp://[fd00::20]:4001".
    std::string name() const;
    friend bool operator==(const Address&, const Address&) = default;
};

// "RTU over TCP", "Modbus TCP".
std::string_view ProtocolName(Address::Protocol protocol);

// Whether the text is meant as a network port: a kind of letters, digits, '+', '-' or '.'
// followed by "://". Any other text is a device path.
bool IsNetworkPortName(std::string_view text);

// The address a network port's name stands for; with error saying why not ("no port after the
// host", "unknown kind tcp://: rtu+tcp:// or mbtcp://").
struct ParsedAddress {
    std::optional<Address> address;
    std::string error;
};
ParsedAddress ParseAddress(std::string_view name);

} // namespace Net
