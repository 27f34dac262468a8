// mv48t write ADDR VALUE...: holding registers by address, for service work: function 06 for
// one value, 0x10 for several. A write the register map would not make asks for --force.

#include "cli/commands/Commands.h"
#include "cli/commands/Registers.h"
#include "modbus/ReplyMatch.h"

namespace Cli {

namespace {

// The most registers one request of function 0x10 writes.

void appendWord(ByteArray& frame, std::uint16_t word)
{
    // High byte first, as Modbus sends a register: 0x1234 goes out as 0x12, 0x34.
    frame.push_back(static_cast<std::uint8_t>(word >> 8));
    frame.push_back(static_cast<std::uint8_t>(word & 0xFF));
}

// Why the register map would not write this value to this register; empty when it would: a
// writable parameter's register, holding what the map writes for the value it stands for.
std::string refusal(std::uint16_t address, std::uint16_t value, const std::optional<MapRegister>& known)
{
    if (!known)
        return "no register " + Hex4(address) + " in the register map";
    const Device::Parameter& p = known->parameter;
    // Half of a two-register temperature is refused here too, whatever its value.
    if (known->part != MapRegister::Part::Whole || !p.row->writable)
        return Hex4(address) + " is " + p.name() + ", which is read-only";
    // The check is a round trip: the raw value is decoded, put into the text a user would see, and
    // parsed back as if typed. A raw value that does not come back the same is one the map would
    // never write.
    const ReadValue standsFor{p, ReadingOf(*p.row, value)};
    const Device::ParsedValue parsed = Device::ParseValue(p, ValueText(standsFor));
    if (!parsed.value)
        return Hex4(address) + ": " + parsed.error;
    // The all-channels offset's register holds 00 and the offset's low byte.
    const std::uint16_t mapWrites = p.row->encoding == Device::Encoding::AllChannelsOffset ? *parsed.value & 0xFF
                                                                                           : *parsed.value;
    // For the all-channels offset only the low byte counts on the map's side: a parsed 0xFFFB
    // becomes 0x00FB, so 0x00FB is accepted and 0xFFFB refused.
    if (mapWrites != value)
        return Hex4(address) + ": " + p.name() + " does not take " + Hex4(value) + " (the map writes "
             + ValueText(standsFor) + " as " + Hex4(mapWrites) + ")";
    return {};
}

} // namespace

// Needs the address and at least one value among the arguments. Every argument is checked before
// the line opens, so a usage error sends nothing, and all values then go out in a single request.
int RunWrite(Session& session)
{
    const Options& opt = session.options();
    const auto first = ParseAddress(opt.arguments[0]);
    if (!first) {
        session.say("write: '%s' is not a register address from 0 to 65535 (decimal or 0x hex)",
                    opt.arguments[0].c_str());
        return ExitUsage;
    }
    std::vector<std::uint16_t> values;
    for (std::size_t i = 1; i < opt.arguments.size(); ++i) {
        const auto value = ParseRegisterValue(opt.arguments[i]);
        if (!value) {
            session.say("write: '%s' is not a register value from 0 to 65535 (or -32768 to -1)",
                        opt.arguments[i].c_str());
            return ExitUsage;
        }
        values.push_back(*value);
    }
    // The sum is made in std::size_t and does not wrap at 16 bits: one value at 0xFFFF gives
    // 0x10000 and passes, two give 0x10001 and are refused. The addresses counted up from the
    // first below therefore fit in 16 bits.
    if (values.size() > static_cast<std::size_t>(Modbus::MaxWriteRegisters) || *first + values.size() > 0x10000) {
        session.say("write: %zu values from %s: one request writes at most %d registers, up to 0xFFFF", values.size(),
                    Hex4(*first).c_str(), Modbus::MaxWriteRegisters);
        return ExitUsage;
    }
    std::vector<std::optional<MapRegister>> known;
    std::vector<Assignment> parameters; // the map's parameters among the registers
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto address = static_cast<std::uint16_t>(*first + i);
        known.push_back(MapRegisterAt(address));
        // The first register refused ends the command. With --force the reason is still worked out
        // but ignored, and the register is written as typed.
        if (const std::string why = refusal(address, values[i], known.back()); !why.empty() && !opt.force) {
            session.say("write: %s; --force writes it as it stands", why.c_str());
            return ExitUsage;
        }
        // Kept for noteRestart at the end; the halves of a temperature are left out.
        if (known.back() && known.back()->part == MapRegister::Part::Whole)
            parameters.push_back({known.back()->parameter, values[i]});
    }
    if (const int status = session.openChosenLine(); status != ExitOk)
        return status;

    if (opt.station == 0)
        session.say("station 0: every module on the line acts on these writes");
    // One value makes station, function, address, value. Several put a register count and a byte
    // count before the values: 1 and 2 at 0x0010 give the station, then 10 00 10 00 02 04 00 01 00
    // 02. The byte count fits its single byte because the number of values was limited above.
    ByteArray request = {session.station(),
                         values.size() == 1 ? Modbus::WriteSingleRegister : Modbus::WriteMultipleRegisters};
    appendWord(request, *first);
    if (values.size() > 1) {
        appendWord(request, static_cast<std::uint16_t>(values.size()));
        request.push_back(static_cast<std::uint8_t>(2 * values.size()));
    }
    for (const std::uint16_t value : values)
        appendWord(request, value);
    const Modbus::Transaction t = session.transact(request);
    if (!t.ok()) {
        session.failure("write " + Hex4(*first), t);
        // A stop after at least one attempt leaves it open whether the module took the write, so
        // the text claims only that it was sent.
        if (session.interrupted())
            session.reportStop(t.attempts > 0 ? "the write sent, its answer not awaited" : "nothing sent");
        return ExitDevice;
    }

    const Layout layout = RegisterLayout("written");
    const auto out = session.output(layout);
    // The rows show the values as sent, not read back. Only a whole parameter gets a decoded
    // value; a forced write to an unknown register or to half of a temperature shows its number
    // without one.
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::optional<ReadValue> decoded;
        if (known[i] && known[i]->part == MapRegister::Part::Whole)
            decoded = ReadValue{known[i]->parameter, ReadingOf(*known[i]->parameter.row, values[i])};
        out->add(RegisterRecord(static_cast<std::uint16_t>(*first + i), values[i], known[i], decoded));
    }
    out->finish();
    session.noteRestart(parameters);
    return ExitOk;
}

} // namespace Cli
