// The typed read of the register map, for every parameter (one chosen by the input, and the one
// the input's request reads) and both channel resolutions, with the parameter's own read requests
// and with a request from the input: a value comes only from a
// reply that answers a read covering the parameter, from the data bytes at the parameter's place
// (never from the CRC bytes: the same reply with other CRC bytes gives no value); a list code is
// shown as its entry or as an unknown code; a value shown reads back, through ParseValue, as the
// register value it came from.

#include "device/RegisterMap.h"
#include "fuzz/FuzzCheck.h"
#include "modbus/FrameCodec.h"
#include "modbus/ReplyMatch.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace Device;

std::uint16_t wordAt(const ByteArray& frame, std::size_t pos)
{
    return static_cast<std::uint16_t>(frame[pos] << 8 | frame[pos + 1]);
}

bool crcHolds(const ByteArray& frame)
{
    return frame.size() >= 3 && CheckCRC(frame, static_cast<std::int16_t>(frame.size()));
}

std::vector<Parameter> everyParameter()
{
    std::vector<Parameter> all;
    for (const Register& row : Registers())
        for (int i = 0; i < (row.family == Family::Module ? 1 : InstanceCount); ++i)
            all.push_back({&row, i});
    return all;
}

bool isListEncoding(Encoding e) { return e == Encoding::ListCode || e == Encoding::InputTypeCode; }

// The register value a reading of the parameter stands for, as a write would carry it.
std::uint16_t rawOf(const Reading& r) { return static_cast<std::uint16_t>(r.value); }

void checkRead(const Parameter& p, ChannelResolution resolution, const ByteArray& request, const ByteArray& reply)
{
    const Reading reading = DecodeRead(p, request, reply, resolution);
    const Modbus::Fit fit = Modbus::matchReply(request, reply);
    if (reading.status == Reading::Status::Exception) {
        FUZZ_CHECK(fit == Modbus::Fit::Exception && reply.size() == 5 && reading.exceptionCode == reply[2]);
        return;
    }
    if (reading.status == Reading::Status::Mismatch) {
        FUZZ_CHECK(reading == Reading{});
        FUZZ_CHECK(FormatReading(p, reading, resolution) == "应答不符");
        return;
    }
    // A value: the reply answers a read that covers the parameter's registers.
    FUZZ_CHECK(fit == Modbus::Fit::Answer && crcHolds(reply));
    FUZZ_CHECK(request[1] == Modbus::ReadHoldingRegisters);
    const ByteArray own = EncodeRead(p, 0, resolution); // the parameter's address and register count
    const int address = wordAt(own, 2), registers = wordAt(own, 4);
    const int first = wordAt(request, 2), count = wordAt(request, 4);
    FUZZ_CHECK(address >= first && address + registers <= first + count);
    const std::size_t pos = 3 + 2 * static_cast<std::size_t>(address - first);
    FUZZ_CHECK(pos + 2 * static_cast<std::size_t>(registers) + Modbus::CrcSize <= reply.size());

    // Other CRC bytes: the frame no longer holds, and gives no value.
    ByteArray otherCrc = reply;
    otherCrc[otherCrc.size() - 2] ^= 0xA5;
    otherCrc[otherCrc.size() - 1] ^= 0x5A;
    FUZZ_CHECK(DecodeRead(p, request, otherCrc, resolution).status == Reading::Status::Mismatch);

    const std::uint16_t word = wordAt(reply, pos);
    const std::string shown = FormatReading(p, reading, resolution);
    switch (p.row->encoding) {
    case Encoding::ListCode:
    case Encoding::InputTypeCode:
    case Encoding::StationAddress: FUZZ_CHECK(reading.value == (word & 0xFF)); break;
    case Encoding::UnsignedWord:
    case Encoding::CommandCode: FUZZ_CHECK(reading.value == word); break;
    case Encoding::SignedTenths: FUZZ_CHECK(reading.value == static_cast<std::int16_t>(word)); break;
    case Encoding::Temperature: {
        const std::int32_t expected = registers == 2
                                        ? static_cast<std::int32_t>(std::uint32_t{word} << 16 | wordAt(reply, pos + 2))
                                        : static_cast<std::int16_t>(word);
        FUZZ_CHECK(reading.value == expected);
        FUZZ_CHECK((reading.status == Reading::Status::SensorError) == (expected == (registers == 2 ? -20480 : -2048)));
        FUZZ_CHECK((shown == "错误") == (reading.status == Reading::Status::SensorError));
        break;
    }
    case Encoding::AllChannelsOffset: FUZZ_CHECK(false); break; // written only
    }
    if (reading.status != Reading::Status::Value)
        return;

    // A list code is its entry, or shown as a code the list lacks.
    if (isListEncoding(p.row->encoding)) {
        const auto position = ListPosition(*p.row, reading.value);
        if (position) {
            FUZZ_CHECK(*position >= 0 && static_cast<std::size_t>(*position) < p.row->values.size());
            FUZZ_CHECK(shown == p.row->values[static_cast<std::size_t>(*position)]);
            FUZZ_CHECK(CodeOfPosition(*p.row, *position) == rawOf(reading));
        } else {
            FUZZ_CHECK(shown.rfind("未知代码 0x", 0) == 0);
        }
    }

    // What is shown, typed back, is the register value it came from.
    if (!p.row->writable)
        return;
    const ParsedValue parsed = ParseValue(p, shown);
    FUZZ_CHECK(parsed.value.has_value() == parsed.error.empty());
    if (parsed.value)
        FUZZ_CHECK(*parsed.value == rawOf(reading));
    // Every entry of a list parses (but the baud rates a PC cannot use), every station from 1 to
    // 247, every limit, and every channel offset the module accepts (-12.8 to 12.7).
    switch (p.row->encoding) {
    case Encoding::ListCode:
    case Encoding::InputTypeCode:
        if (ListPosition(*p.row, reading.value) && p.row != &Row("baud", Family::Module))
            FUZZ_CHECK(parsed.value.has_value());
        break;
    case Encoding::StationAddress:
        FUZZ_CHECK(parsed.value.has_value() == (reading.value >= 1 && reading.value <= 247));
        break;
    case Encoding::SignedTenths: {
        const auto tenths = static_cast<std::int16_t>(reading.value);
        const bool accepted = p.row != &Row("offset", Family::Channel) || (tenths >= -128 && tenths <= 127);
        FUZZ_CHECK(parsed.value.has_value() == accepted);
        break;
    }
    default: break;
    }
}

// The parameters an input checks: the one its first byte chooses, and the one whose register the
// input's request starts at (in tenths or hundredths), so that the frames of the test tables
// check the parameters they were written for.
std::vector<Parameter> chosenParameters(const std::vector<Parameter>& all, std::uint8_t selector,
                                        const ByteArray& request)
{
    std::vector<Parameter> chosen{all[selector % all.size()]};
    if (request.size() < 6)
        return chosen;
    const std::uint16_t address = wordAt(request, 2);
    if (const auto p = ParameterAt(address))
        chosen.push_back(*p);
    for (const Parameter& p : all)
        if (p.row->hundredthsAddress != 0 && address == p.row->hundredthsAddress + 2 * p.instance)
            chosen.push_back(p);
    return chosen;
}

} // namespace

// Input: one byte choosing a parameter, one byte n, then n bytes of a request (without its CRC),
// then the reply's bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A read's reply holds at most 125 registers: 255 bytes.
    if (size < 2 || size > 300)
        return 0;
    static const std::vector<Parameter> parameters = everyParameter();
    const std::size_t n = std::min<std::size_t>(data[1], size - 2);
    const ByteArray inputRequest(data + 2, data + 2 + n);
    const ByteArray asItComes(data + 2 + n, data + size);
    ByteArray withCrc = asItComes;
    appendCrc(withCrc);
    const std::uint8_t station = asItComes.empty() ? 1 : asItComes[0];

    for (const Parameter& p : chosenParameters(parameters, data[0], inputRequest)) {
        for (const auto resolution : {ChannelResolution::Tenths, ChannelResolution::Hundredths}) {
            std::vector<ByteArray> requests{inputRequest, EncodeRead(p, station, resolution),
                                            EncodeRead(p, 0, resolution)};
            if (p.row->family != Family::Module)
                requests.push_back(EncodeReadAll(*p.row, station, resolution));
            for (const ByteArray& request : requests)
                for (const ByteArray& reply : {asItComes, withCrc})
                    checkRead(p, resolution, request, reply);
        }
    }
    return 0;
}
