/*
 * Works out which bytes a simulated module puts on its line and the microsecond at which each has
 * arrived; the writing is left to the caller. answer hands a request to the model, then times the
 * reply by frame gap, processing delay, character time and current fault. answerModbusTcp takes
 * the same path and reshapes the result as a gateway would. Between requests the object remembers
 * when its last reply ends and how far it is in the list of delays. SharedLineBytes takes finished
 * transmissions and rebuilds, bit by bit, what a receiver reads when they collide.
 */
#include "sim/ModuleLine.h"

#include "modbus/FrameCodec.h"
#include "modbus/Mbap.h"
#include "modbus/ReplyMatch.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

namespace {

// clang-format off
constexpr std::pair<std::string_view, LineFault> FaultNames[] = {
    {"none", LineFault::None},        {"silent", LineFault::Silent}, {"bad-crc", LineFault::BadCrc},
    {"split", LineFault::SplitReply}, {"noise", LineFault::Noise},   {"stream", LineFault::EndlessStream},
    {"flood", LineFault::Flood},      {"drop", LineFault::Drop},     {"late", LineFault::LateReply},
};
// clang-format on

} // namespace

// Compares exactly, case included. An unknown name gives nullopt rather than LineFault::None, so
// the caller can tell it from "none".
std::optional<LineFault> LineFaultFromName(std::string_view name)
{
    for (const auto& [n, fault] : FaultNames) {
        if (n == name)
            return fault;
    }
    return std::nullopt;
}

// A fault without a row in the table gives an empty name, which would leave the log line of
// FaultCycle::next blank after "fault: ".
std::string_view LineFaultName(LineFault fault)
{
    for (const auto& [n, f] : FaultNames) {
        if (f == fault)
            return n;
    }
    return {};
}

// Takes milliseconds parted by slashes: "5/20" gives {5, 20}. One bad piece refuses the whole
// text.
std::optional<std::vector<std::uint32_t>> ParseDelays(std::string_view text)
{
    std::vector<std::uint32_t> delays;
    for (;;) {
        const std::size_t slash = text.find('/');
        const std::string_view piece = text.substr(0, slash);
        std::uint32_t ms = 0;
        const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), ms);
        // from_chars skips no blanks and takes no sign here, and the end check refuses leftovers
        // as in "5ms". Empty pieces fail too, so "", "5/" and "5//20" are refused; 10000 is the
        // longest delay taken.
        if (piece.empty() || ec != std::errc{} || end != piece.data() + piece.size() || ms > 10000)
            return std::nullopt;
        delays.push_back(ms);
        if (slash == std::string_view::npos)
            return delays;
        text.remove_prefix(slash + 1);
    }
}

// Under these faults LineRunner fills the line with stream bytes itself, so answer gives no reply.
bool TransmitsWithoutEnd(LineFault fault) { return fault == LineFault::EndlessStream || fault == LineFault::Flood; }

double CharTimeUs(const LineSettings& s)
{
    // The leading 1 is the start bit. 8N1 makes 1 + 8 + 0 + 1 = 10 bits, or 1041.67 microseconds
    // at 9600 baud; the fraction is kept for the callers to round.
    const int bits = 1 + s.dataBits + (s.parity == Parity::None ? 0 : 1) + s.stopBits;
    return bits * 1e6 / s.baudRate;
}

namespace {

// One character on the line: when its start bit begins, the length of a bit, and its bits.
struct Character {
    double startUs;
    // Kept for each character, so that drivers at different baud rates can be mixed.
    double bitUs;
    std::vector<bool> bits; // start bit, data bits from the lowest, parity bit, stop bits
};

// With Even, 0x07 has three ones, so the bit is 1 and makes them four. Bits above dataBits are not
// counted.
bool parityBit(std::uint8_t value, int dataBits, Parity parity)
{
    int ones = 0;
    for (int i = 0; i < dataBits; ++i)
        ones += (value >> i) & 1;
    switch (parity) {
    case Parity::Even: return ones % 2 != 0;
    case Parity::Odd: return ones % 2 == 0;
    case Parity::Mark: return true;
    case Parity::Space:
    case Parity::None: break;
    }
    return false;
}

std::vector<Character> charactersOf(const Transmission& t)
{
    const double charUs = CharTimeUs(t.settings);
    const double bitUs = 1e6 / t.settings.baudRate;
    std::vector<Character> characters;
    for (const TimedByte& b : t.bytes) {
        // atUs is when the byte has fully arrived, so its start bit began one character earlier.
        Character c{static_cast<double>(b.atUs) - charUs, bitUs, {false}};
        for (int i = 0; i < t.settings.dataBits; ++i)
            c.bits.push_back(((b.value >> i) & 1) != 0);
        if (t.settings.parity != Parity::None)
            c.bits.push_back(parityBit(b.value, t.settings.dataBits, t.settings.parity));
        c.bits.insert(c.bits.end(), static_cast<std::size_t>(t.settings.stopBits), true);
        characters.push_back(std::move(c));
    }
    return characters;
}

// The line's level at a moment: 1 while idle, 0 where any driver sends a 0.
bool levelAt(const std::vector<std::vector<Character>>& drivers, double us)
{
    for (const std::vector<Character>& characters : drivers) {
        // The last character begun by then.
        const auto after = std::upper_bound(characters.begin(), characters.end(), us,
                                            [](double t, const Character& c) { return t < c.startUs; });
        if (after == characters.begin())
            continue;
        const Character& c = *std::prev(after);
        // 250 microseconds into a 9600 baud character is 250 / 104.17 = 2.4, so index 2, the
        // second data bit. An index past the stop bits means this driver is idle again.
        const auto bit = static_cast<std::size_t>((us - c.startUs) / c.bitUs);
        if (bit < c.bits.size() && !c.bits[bit])
            return false;
    }
    return true;
}

} // namespace

bool Overlap(const Transmission& a, const Transmission& b)
{
    if (a.bytes.empty() || b.bytes.empty())
        return false;
    const auto begins = [](const Transmission& t) {
        return static_cast<double>(t.bytes.front().atUs) - CharTimeUs(t.settings);
    };
    // A pause inside a transmission counts as occupied. One that begins at the very moment the
    // other's last byte ends does not overlap it, as the comparisons are strict.
    return static_cast<double>(a.bytes.back().atUs) > begins(b) && static_cast<double>(b.bytes.back().atUs) > begins(a);
}

std::vector<TimedByte> SharedLineBytes(const std::vector<Transmission>& transmissions, const LineSettings& receiver)
{
    std::vector<std::vector<Character>> drivers;
    std::vector<double> edges; // where some driver's level falls to 0
    for (const Transmission& t : transmissions) {
        drivers.push_back(charactersOf(t));
        for (const Character& c : drivers.back())
            for (std::size_t k = 0; k < c.bits.size(); ++k)
                if (!c.bits[k] && (k == 0 || c.bits[k - 1]))
                    edges.push_back(c.startUs + static_cast<double>(k) * c.bitUs);
    }
    // Edges were gathered driver by driver; the receiver below needs them in order of time.
    std::sort(edges.begin(), edges.end());

    // A receiver's view: it waits for the line to fall, samples each bit in its middle, and looks
    // for the next start bit from the middle of the stop bit on.
    const double bitUs = 1e6 / receiver.baudRate;
    const int parityBits = receiver.parity == Parity::None ? 0 : 1;
    constexpr double Instant = 0.01;
    std::vector<TimedByte> heard;
    double idleFrom = -1e300;
    for (const double edge : edges) {
        // A start bit needs a free receiver, an idle line just before the edge and a 0 still there
        // half a bit later. A fall while another driver already holds the line at 0 is thus no
        // start.
        if (edge < idleFrom || !levelAt(drivers, edge - Instant) || levelAt(drivers, edge + bitUs / 2))
            continue;
        const auto sample = [&](int bit) { return levelAt(drivers, edge + (bit + 0.5) * bitUs); };
        std::uint8_t value = 0;
        for (int i = 0; i < receiver.dataBits; ++i)
            value = static_cast<std::uint8_t>(value | (sample(1 + i) ? 1 << i : 0));
        bool error = parityBits
                  && sample(1 + receiver.dataBits) != parityBit(value, receiver.dataBits, receiver.parity);
        // A 0 where the first stop bit belongs is a framing error. A byte with an error is not
        // dropped but passed on as 0.
        error = error || !sample(1 + receiver.dataBits + parityBits);
        const int bits = 1 + receiver.dataBits + parityBits + receiver.stopBits;
        heard.push_back(
            {static_cast<std::uint64_t>(std::llround(edge + bits * bitUs)), error ? std::uint8_t{0} : value});
        // For 8N1 this is 9.5 bits after the edge. Arrival times are rounded to whole
        // microseconds, so the next start bit may come slightly before the full 10 bits are over
        // and must still be seen.
        idleFrom = edge + (1 + receiver.dataBits + parityBits + 0.5) * bitUs;
    }
    return heard;
}

std::uint64_t ModuleLine::frameGapUs() const
{
    // At 9600 baud 8N1, 3.5 characters are 3645.83 microseconds, rounded up to 3646.
    const auto gap = static_cast<std::uint64_t>(std::ceil(3.5 * CharTimeUs(m_model.lineSettings())));
    return std::max(gap, MinFrameGapUs);
}

std::uint64_t ModuleLine::nextDelayUs()
{
    const std::vector<std::uint32_t>& delays = m_behaviour.processingDelaysMs;
    // Delays of 5 and 20 give 5000, 20000, 5000 and so on. Each call uses one up, so call it once
    // per reply.
    return delays.empty() ? 0 : std::uint64_t{delays[m_replies++ % delays.size()]} * 1000;
}

std::uint64_t ModuleLine::heardUntilUs(std::uint64_t readUs, std::uint64_t lastByteUs, std::size_t count) const
{
    if (!m_behaviour.lineTime)
        return readUs;
    const double lineUs = static_cast<double>(count) * CharTimeUs(m_model.lineSettings());
    // Bytes read at once are taken as still arriving at line speed: 8 bytes at 9600 baud 8N1 add
    // 8333 microseconds. Those read before the earlier ones are through queue up behind them.
    return std::max(readUs, lastByteUs) + static_cast<std::uint64_t>(std::llround(lineUs));
}

Transmission ModuleLine::answer(const ByteArray& frame, std::uint64_t lastByteUs, bool heardClearly)
{
    // The reply goes out at the settings in effect when the request came, even when the
    // request restarts the module or resets its parameters.
    Transmission t{m_model.lineSettings(), {}};
    // The silence that ends the request, at the settings it came at.
    const std::uint64_t silenceEnds = lastByteUs + frameGapUs();
    // Returns before the model sees the frame, so an unclear request changes nothing in it.
    if (!heardClearly)
        return t;
    ByteArray reply = m_model.handleRequest(frame);
    const LineFault fault = m_behaviour.fault;
    // The model has already handled the request, so its changes stay even when the fault swallows
    // the reply. No delay is used up.
    if (reply.empty() || fault == LineFault::Silent || TransmitsWithoutEnd(fault))
        return t;
    // A request heard while the reply before is still on its way waits for it, then takes its delay.
    const std::uint64_t start = std::max(silenceEnds, m_busyUntilUs) + nextDelayUs();
    if (fault == LineFault::BadCrc)
        reply.back() ^= 0xFF;

    const double charUs = CharTimeUs(t.settings);
    // Sends bytes back to back from startUs on; answers when the last one has arrived.
    const auto send = [&](auto first, auto last, std::uint64_t startUs) {
        std::uint64_t at = startUs;
        for (auto it = first; it != last; ++it) {
            // Counted from startUs, not from the byte before, so rounding does not add up: at
            // 1041.67 microseconds a character, the third byte comes at 3125, not 3126.
            at = startUs + static_cast<std::uint64_t>(std::llround(static_cast<double>(it - first + 1) * charUs));
            t.bytes.push_back({at, *it});
        }
        return at;
    };
    if (fault == LineFault::SplitReply) {
        const auto middle = reply.begin() + static_cast<std::ptrdiff_t>(reply.size() / 2);
        const std::uint64_t firstEnd = send(reply.begin(), middle, start);
        // The module stays busy until the second part is out; a 7-byte reply goes as 3 and 4
        // bytes.
        m_busyUntilUs = send(middle, reply.end(), firstEnd + SplitPauseUs);
        return t;
    }
    const std::uint64_t end = send(reply.begin(), reply.end(), start);
    if (fault == LineFault::Noise)
        send(std::begin(NoiseBytes), std::end(NoiseBytes), end + NoisePauseUs);
    m_busyUntilUs = end;
    return t;
}

Transmission ModuleLine::answerModbusTcp(const ByteArray& adu, std::uint64_t lastByteUs)
{
    // The gateway's request on the serial line goes out once the ADU has come.
    const Transmission serial = answer(Modbus::rtuOfAdu(adu), lastByteUs, true);
    Transmission t{serial.settings, {}};
    const LineFault fault = m_behaviour.fault;
    // answer puts the noise after the reply, so taking its length off leaves the reply alone.
    // Without a reply there is no noise to take off.
    const std::size_t noise = fault == LineFault::Noise && !serial.bytes.empty() ? std::size(NoiseBytes) : 0;
    const std::size_t replySize = serial.bytes.size() - noise;
    if (replySize == 0) {
        // Without a timeout set, a missing reply stays silence on the connection too. Otherwise
        // the client gets an exception under its own transaction, timed from the request's last
        // byte.
        if (m_behaviour.gatewayTimeoutMs) {
            ByteArray failed = Modbus::rtuOfAdu(adu);
            failed = {failed.empty() ? std::uint8_t{0} : failed[0],
                      static_cast<std::uint8_t>((failed.size() > 1 ? failed[1] : 0) | Modbus::ExceptionFlag),
                      GatewayTargetFailed};
            appendCrc(failed);
            const std::uint64_t at = lastByteUs + std::uint64_t{*m_behaviour.gatewayTimeoutMs} * 1000;
            const ByteArray out = Modbus::aduOfRtu(failed, Modbus::transactionOf(adu)).value();
            for (const std::uint8_t b : out)
                t.bytes.push_back({at, b});
        }
        return t;
    }

    ByteArray reply;
    for (std::size_t i = 0; i < replySize; ++i)
        reply.push_back(serial.bytes[i].value);
    // An ADU carries no CRC, so the client could not notice the damage; the gateway answers with
    // an exception instead.
    if (!Modbus::crcHolds(reply)) {
        reply = {reply[0], static_cast<std::uint8_t>(reply[1] | Modbus::ExceptionFlag), GatewayTargetFailed};
        appendCrc(reply);
    }
    const ByteArray out = Modbus::aduOfRtu(reply, Modbus::transactionOf(adu)).value();
    // The gateway forwards what it has of the reply when its serial line falls silent.
    const std::size_t firstPart = fault == LineFault::SplitReply ? out.size() / 2 : out.size();
    // In a split reply, the serial byte at replySize / 2 - 1 is the last before the pause. A
    // 7-byte reply becomes an 11-byte ADU: 5 bytes go at the third serial byte's time, 6 at the
    // last one's.
    const std::uint64_t firstAt = serial.bytes[fault == LineFault::SplitReply ? replySize / 2 - 1 : replySize - 1].atUs;
    for (std::size_t i = 0; i < out.size(); ++i)
        t.bytes.push_back({i < firstPart ? firstAt : serial.bytes[replySize - 1].atUs, out[i]});
    // Noise follows as raw bytes at its serial times, outside the ADU.
    for (std::size_t i = replySize; i < serial.bytes.size(); ++i)
        t.bytes.push_back(serial.bytes[i]);
    return t;
}
