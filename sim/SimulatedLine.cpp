/*
 * Puts serial ports on a virtual clock: a written byte gets an arrival time from the line rate,
 * gathers in the frame of each module on the port, and a scheduled callback ends that frame after
 * the module's silent gap. The reply goes into the port's incoming queue, ordered by arrival time,
 * from which sio_read takes what has arrived by now. Line times are microseconds, while the clock
 * counts milliseconds. A port has to be added before sio_open accepts it, and be open before it
 * can be set, read or written.
 */
#include "sim/SimulatedLine.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace {

// Port numbers index m_ports directly and slot 0 stays unused, so a number is checked here before
// it is used as an index.
bool validPort(int port) { return port >= 1 && port <= SimulatedLine::MaxPorts; }

// Rounds up, so that a callback never runs before its moment: 1000 us gives 1 ms, 1001 us gives 2
// ms.
std::uint64_t ceilMs(std::uint64_t us) { return (us + 999) / 1000; }

} // namespace

SimulatedLine::SimulatedLine(VirtualClock& clock) : m_clock(clock) {}

SimulatedLine::~SimulatedLine() = default;

void SimulatedLine::addPort(int port)
{
    if (validPort(port))
        m_ports[static_cast<std::size_t>(port)].exists = true;
}

Mv48tModel& SimulatedLine::attachModule(int port, const ModuleConfig& config, LineBehaviour behaviour)
{
    detachModule(port);
    return addModule(port, config, std::move(behaviour));
}

Mv48tModel& SimulatedLine::addModule(int port, const ModuleConfig& config, LineBehaviour behaviour)
{
    if (!validPort(port))
        throw std::out_of_range("SimulatedLine has no port " + std::to_string(port));
    Port& p = m_ports[static_cast<std::size_t>(port)];
    p.exists = true;
    // Shared, so that scheduled callbacks can hold weak pointers to it. Its address also stays put
    // when the vector grows, which keeps the returned model reference valid until the module is
    // detached.
    auto m = std::make_shared<Attached>(m_clock, config, std::move(behaviour));
    m->poweredUpUs = nowUs();
    p.modules.push_back(m);
    return m->model;
}

void SimulatedLine::detachModule(int port)
{
    if (validPort(port))
        m_ports[static_cast<std::size_t>(port)].modules.clear();
}

Mv48tModel* SimulatedLine::module(int port)
{
    if (!validPort(port) || m_ports[static_cast<std::size_t>(port)].modules.empty())
        return nullptr;
    return &m_ports[static_cast<std::size_t>(port)].modules.front()->model;
}

const std::vector<SimulatedLine::Written>& SimulatedLine::written(int port) const
{
    // Gives an invalid port an empty record that outlives the call, since a reference is returned.
    static const std::vector<Written> none;
    return validPort(port) ? m_ports[static_cast<std::size_t>(port)].written : none;
}

void SimulatedLine::forgetWritten(int port)
{
    if (validPort(port)) {
        std::vector<Written>& written = m_ports[static_cast<std::size_t>(port)].written;
        written.clear();
        written.shrink_to_fit();
    }
}

SimulatedLine::Port* SimulatedLine::openPort(int port)
{
    if (!validPort(port) || !m_ports[static_cast<std::size_t>(port)].open)
        return nullptr;
    return &m_ports[static_cast<std::size_t>(port)];
}

void SimulatedLine::inject(int port, const ByteArray& bytes, std::uint64_t delayMs)
{
    if (!validPort(port))
        return;
    Port& p = m_ports[static_cast<std::size_t>(port)];
    const double charUs = CharTimeUs(p.settings);
    const std::uint64_t start = nowUs() + delayMs * 1000;
    // A byte counts as arrived at the end of its character time, hence i + 1: at 1000 us a
    // character, the first is readable 1000 us after start and the second at 2000 us. The rate is
    // the port's at this call; a later sio_ioctl does not move these bytes.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        receive(p, {start + static_cast<std::uint64_t>(std::llround(static_cast<double>(i + 1) * charUs)), bytes[i],
                    std::nullopt});
}

void SimulatedLine::receive(Port& p, Incoming byte)
{
    // upper_bound places a byte behind those with the same time, so bytes that arrive together
    // keep the order in which they were added.
    const auto at = std::upper_bound(p.incoming.begin(), p.incoming.end(), byte.atUs,
                                     [](std::uint64_t t, const Incoming& b) { return t < b.atUs; });
    p.incoming.insert(at, byte);
}

int SimulatedLine::sio_open(int port)
{
    if (!validPort(port))
        return -1;
    Port& p = m_ports[static_cast<std::size_t>(port)];
    if (!p.exists || p.open)
        return -1;
    p.open = true;
    p.openedUs = nowUs();
    // Only bytes whose time passed before the opening are dropped; those still on their way stay
    // and can be read later.
    std::erase_if(p.incoming, [&](const Incoming& b) { return b.atUs < p.openedUs; });
    return 0;
}

int SimulatedLine::sio_close(int port)
{
    if (!validPort(port))
        return -1;
    // The queue and the settings are kept; the next sio_open discards what arrived in between.
    m_ports[static_cast<std::size_t>(port)].open = false;
    return 0;
}

int SimulatedLine::sio_ioctl(int port, int baud, int mode)
{
    Port* p = openPort(port);
    const auto settings = LineSettingsFromCodes(baud, mode);
    if (!p || !settings)
        return -1;
    p->settings = *settings;
    return 0;
}

int SimulatedLine::sio_flowctrl(int port, int) { return openPort(port) ? 0 : -1; }
int SimulatedLine::sio_DTR(int port, int) { return openPort(port) ? 0 : -1; }
int SimulatedLine::sio_RTS(int port, int) { return openPort(port) ? 0 : -1; }

int SimulatedLine::sio_getbaud(int port)
{
    const Port* p = openPort(port);
    return p ? p->settings.baudRate : -1;
}

int SimulatedLine::sio_SetWriteTimeouts(int port, std::uint32_t totalTimeoutMs)
{
    Port* p = openPort(port);
    if (!p)
        return -1;
    p->writeTimeoutMs = totalTimeoutMs;
    return 0;
}

int SimulatedLine::sio_GetWriteTimeouts(int port, std::uint32_t& totalTimeoutMs)
{
    const Port* p = openPort(port);
    if (!p)
        return -1;
    totalTimeoutMs = p->writeTimeoutMs;
    return 0;
}

// The endless stream's bytes that have arrived since the last look; those that arrived while
// the port was closed, or found the receive buffer full, are lost.
void SimulatedLine::takeStream(Port& p, Attached& m)
{
    if (!TransmitsWithoutEnd(m.line.behaviour().fault))
        return;
    const LineSettings settings = m.model.lineSettings();
    const double charUs = CharTimeUs(settings);
    // Counts the stream bytes that have arrived completely by a given time: 2500 us after power-up
    // at 1000 us a character, that is 2.
    const auto arrivedBy = [&](std::uint64_t us) {
        return us <= m.poweredUpUs ? 0 : static_cast<std::uint64_t>(static_cast<double>(us - m.poweredUpUs) / charUs);
    };
    const std::uint64_t arrived = arrivedBy(nowUs());
    const std::uint64_t first = std::max(m.streamNext, arrivedBy(p.openedUs));
    // The inner min keeps the unsigned subtraction from wrapping when replies or injected bytes
    // have already filled the queue past the limit.
    const std::size_t room = ReceiveBufferSize - std::min(ReceiveBufferSize, p.incoming.size());
    // With 10 bytes arrived and first at 7, 3 are taken, or fewer if there is less room; if first
    // is past arrived, none.
    const std::uint64_t taken = std::min<std::uint64_t>(arrived - std::min(arrived, first), room);
    for (std::uint64_t n = first; n < first + taken; ++n) {
        const auto at = m.poweredUpUs + static_cast<std::uint64_t>(std::llround(static_cast<double>(n + 1) * charUs));
        receive(p, {at, ModuleLine::streamByte(n), settings});
    }
    // Moves past the bytes that found no room too, so they are lost rather than delivered late.
    m.streamNext = std::max(arrived, m.streamNext);
}

int SimulatedLine::sio_read(int port, std::uint8_t* buf, int len)
{
    Port* p = openPort(port);
    if (!p || len < 0)
        return -1;
    // The stream has no scheduled events; its bytes are worked out at each read and must be in the
    // queue before it is scanned.
    for (const std::shared_ptr<Attached>& m : p->modules)
        takeStream(*p, *m);
    const std::uint64_t now = nowUs();
    int n = 0;
    auto it = p->incoming.begin();
    for (; it != p->incoming.end() && it->atUs <= now && n < len; ++it) {
        // Compared with the port's settings at the time of reading, not of arrival. A garbled byte
        // is inverted, 0x01 to 0xFE, so the result is repeatable.
        const bool garbled = it->sentWith && *it->sentWith != p->settings;
        buf[n++] = garbled ? static_cast<std::uint8_t>(~it->value) : it->value;
    }
    p->incoming.erase(p->incoming.begin(), it);
    return n;
}

int SimulatedLine::sio_write(int port, const std::uint8_t* buf, int len)
{
    Port* p = openPort(port);
    if (!p || len < 0)
        return -1;
    ByteArray bytes(buf, buf + len);
    p->written.push_back({m_clock.elapsed(), bytes, p->settings});
    if (len == 0)
        return 0;

    // A write made while an earlier one is still going out queues behind it: at 1000 us a
    // character, 8 bytes and then 2 written at the same instant end at 8000 and 10000 us.
    const std::uint64_t start = std::max(nowUs(), p->transmitterFreeUs);
    const std::uint64_t last = start + static_cast<std::uint64_t>(std::llround(len * CharTimeUs(p->settings)));
    p->transmitterFreeUs = last;

    for (const std::shared_ptr<Attached>& m : p->modules) {
        const bool clearly = p->settings == m->model.lineSettings();
        // One part sent at other settings spoils the whole frame; an empty buffer starts the
        // judgement afresh.
        m->heardClearly = (m->heard.empty() || m->heardClearly) && clearly;
        m->heard.insert(m->heard.end(), bytes.begin(), bytes.end());
        m->heardLastUs = last;

        // The module takes the frame once the line has stayed silent for its frame gap.
        const std::uint64_t due = last + m->line.frameGapUs();
        std::weak_ptr<Attached> weak = m;
        // A further write before the gap ends changes heardLastUs, so the earlier callback does
        // nothing and both writes form one frame. The weak pointer makes the callback idle once
        // the module is detached or this line destroyed.
        m_clock.schedule(ceilMs(due) - m_clock.elapsed(), [this, weak, port, last] {
            const std::shared_ptr<Attached> module = weak.lock();
            if (module && module->heardLastUs == last && !module->heard.empty())
                frameEnded(m_ports[static_cast<std::size_t>(port)], *module);
        });
    }
    return len;
}

void SimulatedLine::frameEnded(Port& p, Attached& m)
{
    const Transmission t = m.line.answer(m.heard, m.heardLastUs, m.heardClearly);
    m.heard.clear();
    m.heardClearly = true;
    transmit(p, m, t);
}

void SimulatedLine::transmit(Port& p, const Attached& from, const Transmission& t)
{
    // The replies of other modules on their way that it meets, and those that they meet in turn.
    std::vector<Transmission> meeting{t};
    std::vector<Incoming> met;
    // Repeats until a pass finds nothing new, because a byte skipped earlier may overlap one that
    // joined later.
    for (bool grew = true; grew;) {
        grew = false;
        for (auto it = p.incoming.begin(); it != p.incoming.end();) {
            const Transmission one{it->sentWith.value_or(p.settings), {{it->atUs, it->value}}};
            // Bytes without an owner, and those of the same module, never collide. A mix is owned
            // by the port, so any module's later reply can still meet it.
            if (it->from && it->from != &from
                && std::any_of(meeting.begin(), meeting.end(), [&](const auto& m) { return Overlap(m, one); })) {
                meeting.push_back(one);
                met.push_back(*it);
                it = p.incoming.erase(it);
                grew = true;
            } else {
                ++it;
            }
        }
    }
    if (met.empty()) {
        for (const TimedByte& b : t.bytes)
            receive(p, {b.atUs, b.value, t.settings, &from});
        return;
    }
    // The mix is already what the port hears, so it carries the port's settings and is not garbled
    // again unless these change before the read.
    for (const TimedByte& b : SharedLineBytes(meeting, p.settings))
        receive(p, {b.atUs, b.value, p.settings, &p});
}
