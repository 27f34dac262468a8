#pragma once

#include "core/ByteArray.h"
#include "modbus/Error.h"
#include "serial/LineSettings.h"
#include "sim/Mv48tModel.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

// A fault of the module's serial line.
enum class LineFault {
    None,
    Silent,        // hears everything, answers nothing
    BadCrc,        // every reply with a corrupted CRC
    SplitReply,    // every reply in two parts, SplitPauseUs apart
    Noise,         // a burst of noise bytes NoisePauseUs after every reply
    EndlessStream, // transmits without a pause at its line rate, and answers nothing
    Flood,         // transmits as fast as the line takes bytes, and answers nothing; on a line
                   // with a rate (a UART, the simulated line) that is the endless stream
    Drop,          // a network line only: the connection closes in the middle of every reply; the
                   // module itself answers as without a fault
    LateReply,     // a Modbus TCP gateway only: the reply to every second request of a connection
                   // is held back and goes out right before the reply to the request after it
};

std::optional<LineFault> LineFaultFromName(std::string_view name);
std::string_view LineFaultName(LineFault fault);
// Whether the line carries the fault's bytes without end.
bool TransmitsWithoutEnd(LineFault fault);

struct LineBehaviour {
    LineFault fault = LineFault::None;
    // Before each reply, one after another in turn: {5, 25} answers after 5 ms, then 25, then 5...
    std::vector<std::uint32_t> processingDelaysMs{5};
    // Behind a Modbus TCP gateway: a request that the module leaves unanswered is answered with
    // exception 0B this long after it came; nullopt: the gateway answers nothing, as the module.
    std::optional<std::uint32_t> gatewayTimeoutMs = std::nullopt;
    // Whether the module hears a request's bytes at its line's pace, as over a UART, where the
    // line it is on hands them on the moment they are written (a pseudo-terminal, a device server's
    // connection).
    bool lineTime = false;
};

// The delays of LineBehaviour, as a user writes them: milliseconds from 0 to 10000, several
// separated by '/' ("5/25"); nullopt for a text that is none.
std::optional<std::vector<std::uint32_t>> ParseDelays(std::string_view text);

// A byte on the line and the moment, in microseconds, when its last bit has arrived.
struct TimedByte {
    std::uint64_t atUs;
    std::uint8_t value;
    friend bool operator==(const TimedByte&, const TimedByte&) = default;
};

// What the module sends: the bytes in time order, at the settings of its own interface.
struct Transmission {
    LineSettings settings;
    std::vector<TimedByte> bytes;
};

// Duration of one character: start bit, data bits, parity bit and stop bits.
double CharTimeUs(const LineSettings& settings);

// Whether two transmissions are on the line at the same moment, a character of one over one of
// the other.
bool Overlap(const Transmission& a, const Transmission& b);

// What a receiver at `receiver` settings takes from an RS-485 line on which the transmissions
// overlap. Where the drivers send different levels, a 0 (a start bit, a 0 bit) holds the line, so
// the receiver starts a character at the earliest start bit and samples a mixture of all of them;
// a character without its stop bit, or with the wrong parity bit, comes as 00, as a serial driver
// hands on a framing or parity error. Transmissions that do not overlap come through as they are.
std::vector<TimedByte> SharedLineBytes(const std::vector<Transmission>& transmissions, const LineSettings& receiver);

// The module seen from its serial line, the part that the simulated line and the program on a
// pseudo-terminal share: when a frame has ended, what the module sends back and at what
// moments, with the chosen fault.
//
// A request ends with the Modbus silence of 3.5 characters, but never less than MinFrameGapUs
// (a pseudo-terminal delivers bytes in chunks, and timers have a millisecond grain). The reply's
// first byte starts after that silence and the processing delay; then bytes follow each other
// at the module's rate. The module works through the requests it heard one at a time, in order:
// one heard while it still processes or sends the reply before waits until that reply has gone
// out, and then takes its processing delay.
class ModuleLine {
public:
    static constexpr std::uint64_t MinFrameGapUs = 2000;
    static constexpr std::uint64_t SplitPauseUs = 200'000;
    static constexpr std::uint64_t NoisePauseUs = 250'000;
    static constexpr std::uint8_t NoiseBytes[] = {0x00, 0xFF, 0x3C};
    // The exception a Modbus gateway answers when its target device does not.
    static constexpr auto GatewayTargetFailed =
        static_cast<std::uint8_t>(Modbus::ExceptionCode::GatewayTargetFailedToRespond);

    explicit ModuleLine(Mv48tModel& model, LineBehaviour behaviour = {})
        : m_model(model), m_behaviour(std::move(behaviour))
    {
    }

    Mv48tModel& model() { return m_model; }
    const Mv48tModel& model() const { return m_model; }
    const LineBehaviour& behaviour() const { return m_behaviour; }
    // A fault from now on, for a module whose line goes wrong while it runs.
    void setFault(LineFault fault) { m_behaviour.fault = fault; }

    // The silence after which the module takes what it has heard as one frame.
    std::uint64_t frameGapUs() const;
    // When the last of `count` bytes read at `readUs` has come: then, or with line time, after
    // their characters at the module's rate, behind those still coming (the last at `lastByteUs`).
    std::uint64_t heardUntilUs(std::uint64_t readUs, std::uint64_t lastByteUs, std::size_t count) const;

    // The frame heard, the moment its last byte arrived, and whether it came at the module's
    // own line settings (otherwise the module heard garbage and keeps silent).
    Transmission answer(const ByteArray& frame, std::uint64_t lastByteUs, bool heardClearly);

    // The module behind a Modbus TCP gateway: the request ADU that came whole at lastByteUs, and
    // what the gateway sends back, at the moments the module's reply on its serial line ends. A
    // reply that fails its CRC there becomes exception 0B (the gateway's target did not answer);
    // a split reply goes out as an ADU in two parts, noise as bytes on the stream after the ADU.
    Transmission answerModbusTcp(const ByteArray& adu, std::uint64_t lastByteUs);

    // The endless stream's n-th byte; byte n arrives at (n + 1) character times after the stream
    // began. A flood sends the same bytes.
    static std::uint8_t streamByte(std::uint64_t n) { return static_cast<std::uint8_t>(0x55 + 3 * n); }

private:
    // The delay before the next reply, in turn.
    std::uint64_t nextDelayUs();

    Mv48tModel& m_model;
    LineBehaviour m_behaviour;
    std::size_t m_replies = 0;
    std::uint64_t m_busyUntilUs = 0; // when the last reply's last byte has gone out
};
