#include "net/NetworkAddress.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace Net {

namespace {

constexpr std::string_view Separator = "://";

// clang-format off
constexpr std::array<std::pair<std::string_view, Address::Protocol>, 2> Kinds = {{
    {"rtu+tcp", Address::Protocol::RtuOverTcp},
    {"mbtcp",   Address::Protocol::ModbusTcp},
}};
// clang-format on

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool sameIgnoringCase(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string_view kindText(Address::Protocol protocol)
{
    for (const auto& [text, kind] : Kinds)
        if (kind == protocol)
            return text;
    return {};
}

std::optional<Address::Protocol> protocolOfKind(std::string_view kind)
{
    for (const auto& [text, protocol] : Kinds)
        if (sameIgnoringCase(text, kind))
            return protocol;
    return std::nullopt;
}

// A host name or IPv4 address: letters, digits, '-', '.' and '_'.
bool isPlainHost(std::string_view host)
{
    // An empty host passes, since all_of holds for an empty range; sio_open is what refuses it.
    return std::all_of(host.begin(), host.end(),
                       [](char c) { return isAsciiLetter(c) || isDigit(c) || c == '-' || c == '.' || c == '_'; });
}

ParsedAddress failure(std::string error) { return {std::nullopt, std::move(error)}; }

} // namespace

std::string Address::name() const
{
    const bool bracketed = host.find(':') != std::string::npos;
    return std::string(kindText(protocol)) + std::string(Separator) + (bracketed ? "[" + host + "]" : host) + ":"
         + std::to_string(port);
}

std::string_view ProtocolName(Address::Protocol protocol)
{
    switch (protocol) {
    case Address::Protocol::RtuOverTcp: return "RTU over TCP";
    case Address::Protocol::ModbusTcp: return "Modbus TCP";
    }
    return {};
}

bool IsNetworkPortName(std::string_view text)
{
    const auto separator = text.find(Separator);
    if (separator == std::string_view::npos || separator == 0 || !isAsciiLetter(text.front()))
        return false;
    return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(separator),
                       [](char c) { return isAsciiLetter(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; });
}

ParsedAddress ParseAddress(std::string_view name)
{
    if (!IsNetworkPortName(name))
        return failure("not of the form KIND://HOST:PORT");
    const auto separator = name.find(Separator);
    const std::string_view kind = name.substr(0, separator);
    const std::optional<Address::Protocol> protocol = protocolOfKind(kind);
    if (!protocol)
        return failure("unknown kind " + std::string(kind) + "://: rtu+tcp:// or mbtcp://");

    Address address;
    address.protocol = *protocol;
    std::string_view rest = name.substr(separator + Separator.size());
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos)
            return failure("no ']' after the IPv6 address");
        // For [fd00::20]:502 the closing bracket is at index 9, so 8 characters from index 1 give
        // fd00::20, and removing 10 leaves :502. Of the address itself only the presence of a
        // colon is checked.
        address.host = std::string(rest.substr(1, close - 1));
        if (address.host.find(':') == std::string::npos)
            return failure("brackets hold an IPv6 address, not " + address.host);
        rest.remove_prefix(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return failure("unexpected text after the IPv6 address: " + std::string(rest));
    } else {
        const auto colon = rest.find(':');
        // Without a colon the whole rest is the host and nothing remains for the port; plc:502
        // leaves :502.
        address.host = std::string(rest.substr(0, colon));
        rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon);
        // A second colon means an IPv6 address without brackets, where host and port cannot be
        // told apart. This is checked before the host's characters, so that the error can name the
        // remedy.
        if (!rest.empty() && rest.substr(1).find(':') != std::string_view::npos)
            return failure("an IPv6 address goes in brackets, as in mbtcp://[fd00::20]:502");
        if (!isPlainHost(address.host))
            return failure("a host name holds letters, digits, '-', '.' and '_' only: " + address.host);
    }

    if (rest.empty()) {
        if (address.protocol == Address::Protocol::RtuOverTcp)
            return failure("no port after the host: rtu+tcp://HOST:PORT");
        address.port = ModbusTcpPort;
        return {address, {}};
    }
    const std::string_view digits = rest.substr(1);
    unsigned port = 0;
    // Parsing into an unsigned lets 70000 be read and then refused by the range check instead of
    // being cut to 16 bits. from_chars stops at the first character that is no digit, so 502x is
    // caught by comparing end, and a sign is an error. Port 0 is accepted here.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || port > 0xFFFF)
        return failure("the port is a number from 0 to 65535, not " + std::string(digits));
    address.port = static_cast<std::uint16_t>(port);
    return {address, {}};
}

} // namespace Net
