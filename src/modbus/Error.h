#pragma once

#include "core/ByteArray.h"
#include "modbus/ReplyMatch.h"

#include <cstdint>
#include <optional>

namespace Modbus {

// The exception codes of the Modbus application protocol that a module or a gateway answers with.
// Each front end words them in a switch without default, so that a code added here and not worded
// there stops the build.
enum class ExceptionCode : std::uint8_t {
    IllegalFunction = 0x01,
    IllegalDataAddress = 0x02,
    IllegalDataValue = 0x03,
    ServerDeviceFailure = 0x04,
    Acknowledge = 0x05,      // accepted, the work takes long
    ServerDeviceBusy = 0x06, // try again later
    MemoryParityError = 0x08,
    GatewayPathUnavailable = 0x0A,       // the gateway has no way to the line
    GatewayTargetFailedToRespond = 0x0B, // the device behind the gateway did not answer
};

// The code as one of the protocol's; nullopt for another.
std::optional<ExceptionCode> knownException(std::uint8_t code);
// A gateway's exception saying that nobody answered behind it (0A or 0B).
bool meansNobodyThere(std::uint8_t code);

// What kept a request from its answer, the same for every master and every front end; each front
// end words it in its own language at its edge.
struct Error {
    enum class Kind {
        NoReply,    // no byte came within the reply timeout
        BadCrc,     // bytes came, but they hold no frame whose CRC holds
        Misfit,     // a frame whose CRC holds but that does not answer the request: `fit` says how
        Exception,  // the module refused the request: `exceptionCode` says why
        NotWritten, // the port failed: the request did not go out, or its reply could not be read
    };

    Kind kind = Kind::NoReply;
    Fit fit = Fit::BadCrc;          // Misfit: how the frame differs from an answer
    std::uint8_t exceptionCode = 0; // Exception: the module's code (01 illegal function ...)
    ByteArray bytes;                // the bytes concerned: the reply, or what was dropped
};

// The error a received frame amounts to when it is no answer to `request`: an exception, a misfit
// or a CRC error; nullopt when it answers.
std::optional<Error> errorOfReply(const ByteArray& request, const ByteArray& reply);

} // namespace Modbus
