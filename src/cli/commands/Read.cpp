// mv48t read ADDR [COUNT]: holding registers by address (function 03), for service work.

#include "cli/commands/Commands.h"
#include "cli/commands/Registers.h"
#include "core/WholeNumber.h"
#include "modbus/ReplyMatch.h"

namespace Cli {

namespace {


} // namespace

// Checks both arguments completely before opening the line, then reads the whole range in one
// request, so the output is either every register or none. Expects at least one argument.
int RunRead(Session& session)
{
    const std::vector<std::string>& arguments = session.options().arguments;
    const auto first = ParseAddress(arguments[0]);
    if (!first) {
        session.say("read: '%s' is not a register address from 0 to 65535 (decimal or 0x hex)", arguments[0].c_str());
        return ExitUsage;
    }
    long long count = 1;
    if (arguments.size() > 1) {
        const auto given = ParseWholeNumber(arguments[1]);
        if (!given || *given < 1 || *given > Modbus::MaxReadRegisters) {
            session.say("read: '%s' is not a count from 1 to %d", arguments[1].c_str(), Modbus::MaxReadRegisters);
            return ExitUsage;
        }
        count = *given;
    }
    // The sum is the address after the last one, so 0x10000 itself is allowed: 0xFFFF with count 1
    // passes, with count 2 it is refused.
    if (*first + count > 0x10000) {
        session.say("read: %lld registers from 0x%04X go past 0xFFFF", count, *first);
        return ExitUsage;
    }
    if (const int status = session.openChosenLine(); status != ExitOk)
        return status;

    // Address and count go high byte first: two registers from 0x0102 end the request with 01 02
    // 00 02. No checksum is among these bytes.
    const ByteArray request = {session.station(),
                               Modbus::ReadHoldingRegisters,
                               static_cast<std::uint8_t>(*first >> 8),
                               static_cast<std::uint8_t>(*first & 0xFF),
                               static_cast<std::uint8_t>(count >> 8),
                               static_cast<std::uint8_t>(count & 0xFF)};
    const Modbus::Transaction t = session.transact(request);
    if (!t.ok()) {
        const auto last = static_cast<unsigned>(*first + count - 1);
        const std::string what = "read " + Hex4(*first) + (count > 1 ? " … " + Hex4(last) : std::string());
        session.failure(what, t);
        if (session.interrupted())
            session.reportStop("nothing read");
        return ExitDevice;
    }

    const Layout layout = RegisterLayout();
    const auto out = session.output(layout);
    const int last = *first + static_cast<int>(count) - 1;
    // The counter is an int because a 16-bit one would wrap from 0xFFFF to 0 and never pass last.
    for (int address = *first; address <= last; ++address) {
        const auto a = static_cast<std::uint16_t>(address);
        // The data follows three bytes, the station, the function and the byte count, with two
        // bytes per register: the third register starts at offset 7.
        const std::uint16_t value = WordAt(t.reply, 3 + 2 * static_cast<std::size_t>(address - *first));
        const std::optional<MapRegister> known = MapRegisterAt(a);
        std::optional<ReadValue> decoded;
        if (known && known->part == MapRegister::Part::Whole) {
            // A high word is decoded only if the low word after it was read too. DecodeRead gets
            // the complete request and reply, not just this word. The low word's own row stays
            // undecoded, and so does a high word at the end of the range.
            decoded = ReadValue{known->parameter, ReadingOf(*known->parameter.row, value)};
        } else if (known && known->part == MapRegister::Part::HighWord && address < last) {
            // Both words are here: the temperature in hundredths.
            const auto hundredths = Device::ChannelResolution::Hundredths;
            decoded = ReadValue{known->parameter, Device::DecodeRead(known->parameter, t.request, t.reply, hundredths),
                                hundredths};
        }
        out->add(RegisterRecord(a, value, known, decoded));
    }
    out->finish();
    return ExitOk;
}

} // namespace Cli
