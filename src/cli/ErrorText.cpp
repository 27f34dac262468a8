/*
 * Turns errors, line events and port problems into one-line English text. The input's kind picks
 * the sentence in a switch; raw bytes are added as hex, and the helpers supply the meaning of
 * exception codes, the way a frame misses its request, and rounded times. Nothing is kept between
 * calls, so the caller must pass the timeout and the number of attempts that the text is to quote.
 */
#include "cli/ErrorText.h"

#include "modbus/FrameCodec.h"

#include <cstdio>

namespace Cli {

namespace {

using Modbus::Error;
using Modbus::Fit;
using Modbus::LineEvent;

// Gives the words for an exception code; a code that knownException does not recognise still gets
// words, so the caller's sentence is complete and shows the number beside them.
std::string exceptionMeaning(std::uint8_t code)
{
    const auto known = Modbus::knownException(code);
    if (!known)
        return "unknown exception";
    switch (*known) {
    case Modbus::ExceptionCode::IllegalFunction: return "illegal function";
    case Modbus::ExceptionCode::IllegalDataAddress: return "illegal data address";
    case Modbus::ExceptionCode::IllegalDataValue: return "illegal data value";
    case Modbus::ExceptionCode::ServerDeviceFailure: return "server device failure";
    case Modbus::ExceptionCode::Acknowledge: return "acknowledge: accepted, still working";
    case Modbus::ExceptionCode::ServerDeviceBusy: return "server device busy";
    case Modbus::ExceptionCode::MemoryParityError: return "memory parity error";
    case Modbus::ExceptionCode::GatewayPathUnavailable: return "gateway path unavailable";
    case Modbus::ExceptionCode::GatewayTargetFailedToRespond: return "gateway target device failed to respond";
    }
    // Reached when knownException yields a value that the switch does not list; the wording is
    // then the same as for an unrecognised code.
    return "unknown exception";
}

// How a frame whose CRC holds misses the request: "a reply from another station".
std::string misfitWords(Fit fit)
{
    switch (fit) {
    case Fit::WrongStation: return "from another station";
    case Fit::WrongFunction: return "with another function";
    case Fit::WrongLength: return "of the wrong length";
    case Fit::EchoDiffers: return "whose echo differs from the request";
    // The master's one doubt: a frame that fits the request and an earlier one that timed out.
    case Fit::Ambiguous: return "that cannot be told from a late reply to an earlier request";
    // These three are not misfits, so they get the general wording below; ErrorText and
    // LineEventText word exceptions and CRC errors in cases of their own.
    case Fit::Answer:
    case Fit::Exception:
    case Fit::BadCrc: break;
    }
    return "that does not fit the request";
}

// Rounds up to whole milliseconds, so a short but nonzero time does not read as 0 ms: 1 us gives
// "1 ms", 1001 us gives (1001 + 999) / 1000 = 2, and 1000000 us stays at 1000.
std::string milliseconds(Modbus::Micros t) { return std::to_string((t.count() + 999) / 1000) + " ms"; }

// Two upper-case digits with a leading zero, so code 2 reads "02", as in the Modbus bytes printed
// after it. A byte is at most FF, so the text and its terminator fit the buffer.
std::string twoDigits(std::uint8_t code)
{
    char text[4];
    std::snprintf(text, sizeof text, "%02X", code);
    return text;
}

} // namespace

std::string ErrorText(const Error& error, Modbus::Micros timeout, int attempts)
{
    // A single attempt adds nothing. Exceptions and port failures below leave the count out.
    const std::string counted = attempts > 1 ? " (" + std::to_string(attempts) + " attempts)" : "";
    switch (error.kind) {
    case Error::Kind::NoReply: return "no reply within " + milliseconds(timeout) + counted;
    // Bytes garbled on the way: a rate or parity that differs from the module's, a wiring fault,
    // or a second master talking at the same time.
    case Error::Kind::BadCrc:
        // The hint names the -b and -P options because a wrong rate or parity garbles characters
        // and so breaks the CRC.
        return "CRC error in " + GetHEXString(error.bytes) + counted
             + "; check the rate and parity (-b, -P) against the module's, the wiring, and that no other master"
               " is on the line";
    case Error::Kind::Misfit: return "a reply " + misfitWords(error.fit) + ": " + GetHEXString(error.bytes) + counted;
    case Error::Kind::Exception:
        // The code appears both by number and in words, so one without known words can still be
        // looked up.
        return "exception " + twoDigits(error.exceptionCode) + " (" + exceptionMeaning(error.exceptionCode)
             + "): " + GetHEXString(error.bytes);
    case Error::Kind::NotWritten: return "the port failed";
    }
    // The switch has no default, so a compiler can warn when a new kind lacks its text; a value
    // outside the enumeration gives an empty string.
    return {};
}

// The timeout is used for the NoReply event alone; the other kinds are described from the event
// itself.
std::string LineEventText(const LineEvent& event, Modbus::Micros timeout)
{
    const std::string bytes = GetHEXString(event.bytes);
    switch (event.kind) {
    case LineEvent::Kind::Sent: return "TX " + bytes;
    case LineEvent::Kind::Received:
        // No error attached means that the frame was accepted, and the line carries no remark.
        if (!event.error)
            return "RX " + bytes;
        switch (event.error->kind) {
        case Error::Kind::Exception: return "RX " + bytes + "  (exception)";
        case Error::Kind::BadCrc: return "RX " + bytes + "  (CRC error)";
        // Every remaining error kind lands here and is worded by its fit, so a received frame that
        // carries an error keeps a remark.
        default: return "RX " + bytes + "  (" + misfitWords(event.error->fit) + ")";
        }
    case LineEvent::Kind::StrayDropped:
        // The event may hold just the first of the dropped bytes, with untraced counting the rest.
        // With 64 bytes held and 36 untraced, the line says 100 stray bytes, the first 64, and
        // then lists those 64.
        if (event.untraced > 0)
            return "-- dropped " + std::to_string(event.bytes.size() + event.untraced) + " stray bytes, the first "
                 + std::to_string(event.bytes.size()) + ": " + bytes;
        return "-- dropped " + std::to_string(event.bytes.size()) + " stray bytes: " + bytes;
    case LineEvent::Kind::LateDropped: return "-- dropped a late reply to an earlier request: " + bytes;
    case LineEvent::Kind::LeadingDropped:
        return "-- dropped " + std::to_string(event.bytes.size()) + " bytes before the reply: " + bytes;
    case LineEvent::Kind::ExtraDropped:
        return "-- dropped " + std::to_string(event.bytes.size()) + " bytes after the reply: " + bytes;
    case LineEvent::Kind::NoReply: return "-- no reply within " + milliseconds(timeout);
    }
    return {};
}

// Gives the words without the device, for callers that name the port themselves;
// PortProblemMessage builds on it.
std::string PortProblemKindText(PortProblem::Kind kind)
{
    switch (kind) {
    case PortProblem::Kind::None: return "ok";
    case PortProblem::Kind::Missing: return "no such device";
    case PortProblem::Kind::NoPermission: return "permission denied (join the dialout group)";
    case PortProblem::Kind::Busy: return "busy (open in another program)";
    case PortProblem::Kind::NotATerminal: return "not a serial device";
    case PortProblem::Kind::NameTooLong: return "device path too long";
    case PortProblem::Kind::Gone: return "the device went away";
    case PortProblem::Kind::SettingsRefused: return "setting refused";
    case PortProblem::Kind::BadAddress: return "not a network address to connect to";
    case PortProblem::Kind::Unresolved: return "host name not resolved";
    case PortProblem::Kind::Refused: return "connection refused (check the address and the port)";
    case PortProblem::Kind::TimedOut: return "connection timed out";
    case PortProblem::Kind::Unreachable: return "host unreachable";
    case PortProblem::Kind::ConnectionLost: return "connection lost; the next request connects again";
    case PortProblem::Kind::Other: return "failed";
    }
    return "failed";
}

std::string PortProblemMessage(const PortProblem& problem)
{
    // Without a device name the text starts at the problem itself, with no stray colon in front.
    std::string text = problem.device.empty() ? std::string() : problem.device + ": ";
    text += PortProblemKindText(problem.kind);
    if (!problem.detail.empty())
        text += " (" + problem.detail + ")";
    return text;
}

} // namespace Cli
