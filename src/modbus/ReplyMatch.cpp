#include "modbus/ReplyMatch.h"

#include "modbus/FrameCodec.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace Modbus {

namespace {

constexpr std::size_t StationPos = 0;
constexpr std::size_t FunctionPos = 1;
constexpr std::size_t ByteCountPos = 2;
// station, function, address (2), count or value (2), CRC (2)
constexpr std::size_t WriteReplySize = 8;
constexpr std::size_t RequestHeaderSize = 6;

std::uint16_t wordAt(const ByteArray& frame, std::size_t pos)
{
    return static_cast<std::uint16_t>(frame[pos] << 8 | frame[pos + 1]);
}

bool crcHolds(const ByteArray& frame)
{
    return frame.size() >= 3 && frame.size() <= INT16_MAX && CheckCRC(frame, static_cast<std::int16_t>(frame.size()));
}

} // namespace

std::optional<std::size_t> ExpectedReplySize(const ByteArray& request)
{
    if (request.size() < RequestHeaderSize)
        return std::nullopt;
    switch (request[FunctionPos]) {
    case ReadHoldingRegisters:
        // station, function, byte count, two bytes a register, CRC
        return 3 + 2 * std::size_t{wordAt(request, 4)} + CrcSize;
    case WriteSingleRegister:
    case WriteMultipleRegisters:
        return WriteReplySize;
    default:
        return std::nullopt;
    }
}

Fit MatchReply(const ByteArray& request, const ByteArray& reply)
{
    if (!crcHolds(reply))
        return Fit::BadCrc;
    if (request.size() < RequestHeaderSize)
        return Fit::WrongFunction;
    if (request[StationPos] != 0 && reply[StationPos] != request[StationPos])
        return Fit::WrongStation;
    const std::uint8_t function = request[FunctionPos];
    if (reply[FunctionPos] == (function | ExceptionFlag))
        return reply.size() == ExceptionReplySize ? Fit::Exception : Fit::WrongLength;
    if (reply[FunctionPos] != function)
        return Fit::WrongFunction;
    if (reply.size() != ExpectedReplySize(request))
        return Fit::WrongLength;
    switch (function) {
    case ReadHoldingRegisters:
        return reply[ByteCountPos] == 2 * wordAt(request, 4) ? Fit::Answer : Fit::WrongLength;
    case WriteSingleRegister: // the echo of address and value
    case WriteMultipleRegisters: // the echo of address and register count
        return std::equal(reply.begin() + 2, reply.end() - CrcSize, request.begin() + 2, request.begin() + 6)
                   ? Fit::Answer
                   : Fit::EchoDiffers;
    default:
        return Fit::WrongFunction;
    }
}

std::optional<TakenReply> TakeReply(const ByteArray* request, const ByteArray& received)
{
    if (crcHolds(received))
        return TakenReply{received, {}, {}};
    if (!request)
        return std::nullopt;
    const std::optional<std::size_t> sizes[] = {ExpectedReplySize(*request), ExceptionReplySize};
    const auto fits = [&](const ByteArray& frame) {
        const Fit fit = MatchReply(*request, frame);
        return fit == Fit::Answer || fit == Fit::Exception;
    };
    for (const std::optional<std::size_t> size : sizes) {
        if (!size || *size >= received.size())
            continue;
        const auto end = received.begin() + static_cast<std::ptrdiff_t>(*size);
        ByteArray head(received.begin(), end);
        if (fits(head))
            return TakenReply{std::move(head), ByteArray(end, received.end()), {}};
    }
    for (const std::optional<std::size_t> size : sizes) {
        if (!size || *size >= received.size())
            continue;
        const auto start = received.end() - static_cast<std::ptrdiff_t>(*size);
        ByteArray tail(start, received.end());
        if (fits(tail))
            return TakenReply{std::move(tail), {}, ByteArray(received.begin(), start)};
    }
    return std::nullopt;
}

std::optional<Exception> ExceptionOf(const ByteArray& reply)
{
    if (reply.size() != ExceptionReplySize || (reply[FunctionPos] & ExceptionFlag) == 0)
        return std::nullopt;
    return Exception{static_cast<std::uint8_t>(reply[FunctionPos] & ~ExceptionFlag), reply[ByteCountPos]};
}

std::string ExceptionMeaning(std::uint8_t code)
{
    switch (code) {
    case 0x01: return "非法功能";
    case 0x02: return "非法数据地址";
    case 0x03: return "非法数据值";
    case 0x04: return "从站设备故障";
    default: return "未知异常";
    }
}

std::optional<std::string> ExceptionReplyText(const ByteArray& reply)
{
    const auto exception = ExceptionOf(reply);
    if (!exception)
        return std::nullopt;
    char numbers[48];
    std::snprintf(numbers, sizeof numbers, "功能码 %02X, 异常码 %02X", exception->function, exception->code);
    return std::string("异常应答: ") + numbers + " (" + ExceptionMeaning(exception->code) + ")";
}

} // namespace Modbus
