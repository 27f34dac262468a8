#include "modbus/Error.h"

namespace Modbus {

std::optional<ExceptionCode> knownException(std::uint8_t code)
{
    switch (static_cast<ExceptionCode>(code)) {
    case ExceptionCode::IllegalFunction:
    case ExceptionCode::IllegalDataAddress:
    case ExceptionCode::IllegalDataValue:
    case ExceptionCode::ServerDeviceFailure:
    case ExceptionCode::Acknowledge:
    case ExceptionCode::ServerDeviceBusy:
    case ExceptionCode::MemoryParityError:
    case ExceptionCode::GatewayPathUnavailable:
    case ExceptionCode::GatewayTargetFailedToRespond: return static_cast<ExceptionCode>(code);
    }
    return std::nullopt;
}

bool meansNobodyThere(std::uint8_t code)
{
    const auto known = knownException(code);
    return known == ExceptionCode::GatewayPathUnavailable || known == ExceptionCode::GatewayTargetFailedToRespond;
}

std::optional<Error> errorOfReply(const ByteArray& request, const ByteArray& reply)
{
    const Fit fit = matchReply(request, reply);
    switch (fit) {
    case Fit::Answer: return std::nullopt;
    case Fit::BadCrc: return Error{Error::Kind::BadCrc, fit, 0, reply};
    case Fit::Exception: {
        const auto exception = exceptionOf(reply);
        return Error{Error::Kind::Exception, fit, exception ? exception->code : std::uint8_t{0}, reply};
    }
    default: return Error{Error::Kind::Misfit, fit, 0, reply};
    }
}

} // namespace Modbus
