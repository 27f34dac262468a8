// The command line's words for the master's errors and trace events.

#include "cli/ErrorText.h"
#include "modbus/FrameCodec.h"
#include "tests/support/Frames.h"

#include <gtest/gtest.h>

namespace {

using Modbus::Error;
using Modbus::Fit;
using Modbus::LineEvent;
using namespace std::chrono_literals;

// Feeds hand-built errors and line events to the two functions that word them for the command line
// and compares the result with the exact text expected. No port, master or clock takes part, so a
// failure here points at wording, rounding or counting, not at traffic. Both tests walk a local
// table and share the two frames below: one refusal with a good CRC and one reply with a bad one.
const ByteArray Refusal = WithCrc("01 83 02");
// The last two bytes stand where the CRC belongs and do not match the five before them. The tests
// set the error kind themselves, so these bytes matter only as the hex text expected back.
const ByteArray Corrupted = {0x01, 0x03, 0x02, 0x00, 0x01, 0x00, 0x00};

// GCC 12's optimiser takes the clean-up of the table below, should building a case throw, for a
// read of that case's bytes before they are made: a false -Wmaybe-uninitialized.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The exception number in the text comes from the error's code field, not from its bytes: every
// exception case passes the same Refusal, whose code byte is 02, yet expects 04, 0B or another
// code as set. Attempts are mentioned only above one, and not for an exception, even after two. In
// the CRC case the count stands between the bytes and the advice.
TEST(ErrorText, NamesTheErrorWithItsBytesAndAttempts)
{
    struct Case {
        // Printed when a comparison fails; EXPECT_EQ lets the loop go on, so one run reports every
        // case that differs.
        const char* name;
        // Filled in order: kind, fit, exception code, bytes. The fit chooses the words only in the
        // Misfit cases; the NoReply and NotWritten ones carry BadCrc without a trace of it in
        // their text.
        Error error;
        // Held in microseconds so that a part of a millisecond can be given: 1500us must read as 2
        // ms, rounded up. Only the NoReply texts show it.
        Modbus::Micros timeout;
        // Counts the first try too, so 3 means two retries.
        int attempts;
        std::string text;
        // clang-format off
    } cases[] = {
        {"NoReply", {Error::Kind::NoReply, Fit::BadCrc, 0, {}}, 1000ms, 1, "no reply within 1000 ms"},
        {"NoReplyRoundsUp", {Error::Kind::NoReply, Fit::BadCrc, 0, {}}, 1500us, 1, "no reply within 2 ms"},
        {"NoReplyCountsAttempts", {Error::Kind::NoReply, Fit::BadCrc, 0, {}}, 250ms, 3,
         "no reply within 250 ms (3 attempts)"},
        {"BadCrc", {Error::Kind::BadCrc, Fit::BadCrc, 0, Corrupted}, 100ms, 3,
         "CRC error in 01 03 02 00 01 00 00 (3 attempts); check the rate and parity (-b, -P) against the "
         "module's, the wiring, and that no other master is on the line"},
        {"Exception", {Error::Kind::Exception, Fit::Exception, 0x02, Refusal}, 100ms, 1,
         "exception 02 (illegal data address): " + GetHEXString(Refusal)},
        {"ExceptionAfterRetries", {Error::Kind::Exception, Fit::Exception, 0x04, Refusal}, 100ms, 2,
         "exception 04 (server device failure): " + GetHEXString(Refusal)},
        {"AGatewaysTargetFailed", {Error::Kind::Exception, Fit::Exception, 0x0B, Refusal}, 100ms, 1,
         "exception 0B (gateway target device failed to respond): " + GetHEXString(Refusal)},
        {"AGatewaysPathUnavailable", {Error::Kind::Exception, Fit::Exception, 0x0A, Refusal}, 100ms, 1,
         "exception 0A (gateway path unavailable): " + GetHEXString(Refusal)},
        {"ServerBusy", {Error::Kind::Exception, Fit::Exception, 0x06, Refusal}, 100ms, 1,
         "exception 06 (server device busy): " + GetHEXString(Refusal)},
        {"ACodeTheProtocolLacks", {Error::Kind::Exception, Fit::Exception, 0x07, Refusal}, 100ms, 1,
         "exception 07 (unknown exception): " + GetHEXString(Refusal)},
        {"AnotherStation", {Error::Kind::Misfit, Fit::WrongStation, 0, {0x02, 0x03}}, 100ms, 1,
         "a reply from another station: 02 03"},
        {"AnotherFunction", {Error::Kind::Misfit, Fit::WrongFunction, 0, {0x01, 0x04}}, 100ms, 2,
         "a reply with another function: 01 04 (2 attempts)"},
        {"WrongLength", {Error::Kind::Misfit, Fit::WrongLength, 0, {0x01}}, 100ms, 1,
         "a reply of the wrong length: 01"},
        {"EchoDiffers", {Error::Kind::Misfit, Fit::EchoDiffers, 0, {0x01}}, 100ms, 1,
         "a reply whose echo differs from the request: 01"},
        {"CannotBeToldFromALateReply", {Error::Kind::Misfit, Fit::Ambiguous, 0, {0x01, 0x03}}, 100ms, 1,
         "a reply that cannot be told from a late reply to an earlier request: 01 03"},
        {"PortFailed", {Error::Kind::NotWritten, Fit::BadCrc, 0, {}}, 100ms, 1, "the port failed"},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(Cli::ErrorText(c.error, c.timeout, c.attempts), c.text) << c.name;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Every case passes 300ms, but only NoReply prints it. A received frame gets a bracketed remark,
// after two spaces, only if the event carries an error.
TEST(LineEventText, OneLineForEachEvent)
{
    const Error crc{Error::Kind::BadCrc, Fit::BadCrc, 0, Corrupted};
    // The trace says just "(exception)" for this error, leaving out the code and its meaning,
    // which ErrorText spells out.
    const Error refused{Error::Kind::Exception, Fit::Exception, 0x02, Refusal};
    const Error misfit{Error::Kind::Misfit, Fit::WrongStation, 0, {0x02, 0x03}};
    struct Case {
        const char* name;
        // Filled in order: kind, bytes, optional error, then the number of bytes dropped beyond
        // those kept. With 2 kept and 5000 beyond, the text counts 5002 and says it shows the
        // first 2.
        LineEvent event;
        std::string text;
        // clang-format off
    } cases[] = {
        {"Sent", {LineEvent::Kind::Sent, {0x01, 0x03}, std::nullopt}, "TX 01 03"},
        {"Answer", {LineEvent::Kind::Received, {0x01, 0x03}, std::nullopt}, "RX 01 03"},
        {"BadCrc", {LineEvent::Kind::Received, Corrupted, crc}, "RX 01 03 02 00 01 00 00  (CRC error)"},
        {"Exception", {LineEvent::Kind::Received, Refusal, refused}, "RX " + GetHEXString(Refusal) + "  (exception)"},
        {"Misfit", {LineEvent::Kind::Received, {0x02, 0x03}, misfit}, "RX 02 03  (from another station)"},
        {"Stray", {LineEvent::Kind::StrayDropped, {0xAA, 0x55}, std::nullopt}, "-- dropped 2 stray bytes: AA 55"},
        {"StrayBeyondTheTrace", {LineEvent::Kind::StrayDropped, {0xAA, 0x55}, std::nullopt, 5000},
         "-- dropped 5002 stray bytes, the first 2: AA 55"},
        {"Late", {LineEvent::Kind::LateDropped, {0x01, 0x03}, std::nullopt},
         "-- dropped a late reply to an earlier request: 01 03"},
        {"Leading", {LineEvent::Kind::LeadingDropped, {0x00, 0xFF, 0x3C}, std::nullopt},
         "-- dropped 3 bytes before the reply: 00 FF 3C"},
        {"Extra", {LineEvent::Kind::ExtraDropped, {0x55}, std::nullopt}, "-- dropped 1 bytes after the reply: 55"},
        {"NoReply", {LineEvent::Kind::NoReply, {}, std::nullopt}, "-- no reply within 300 ms"},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(Cli::LineEventText(c.event, 300ms), c.text) << c.name;
}

} // namespace
