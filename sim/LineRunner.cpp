#include "sim/LineRunner.h"

#include "modbus/FrameCodec.h"
#include "modbus/Mbap.h"
#include "sim/Mv48tModel.h"
#include "sim/TtySettings.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

namespace {

bool isNetwork(Wire wire) { return wire == Wire::RtuOverTcp || wire == Wire::ModbusTcp; }

// The modules on a line: collects what the other side writes, takes it as a frame after the
// frame gap (or, on Modbus TCP, once an ADU is whole), and writes the answers' bytes when they
// are due. The first module's line settings are a serial device's; a fault, a stream or a flood
// is the line's. Several modules share a serial line only; a network line has one.
class LineRunner {
public:
    LineRunner(std::vector<ModuleLine*> lines, int fd, Wire wire, SimulatorLog& log, FaultCycle& faults,
               std::function<void()> swapModule)
        : m_lines(std::move(lines)),
          m_line(*m_lines.front()),
          m_fd(fd),
          m_wire(wire),
          m_log(log),
          m_faults(faults),
          m_swapModule(std::move(swapModule)),
          m_streamStartUs(SteadyUs()),
          m_relays(m_lines.size())
    {
        for (std::size_t m = 0; m < m_lines.size(); ++m)
            for (int r = 0; r < Mv48tModel::RelayCount; ++r)
                m_relays[m][static_cast<std::size_t>(r)] = m_lines[m]->model().relayOn(r);
    }

    // Runs until a stop signal arrives on signalFd, the deadline passes or a network line's
    // connection ends. SIGUSR1 moves on to the next fault, SIGUSR2 to the next module.
    Ending run(int signalFd, std::optional<std::uint64_t> deadlineUs)
    {
        for (;;) {
            const std::uint64_t now = SteadyUs();
            if (deadlineUs && now >= *deadlineUs)
                return Ending::Stopped;
            if (!sendDue(now))
                return Ending::Disconnected;
            if (m_closeWhenSent && m_out.empty()) {
                m_log.note("drops the connection");
                return Ending::Disconnected;
            }
            if (m_wire != Wire::ModbusTcp && !m_heard.empty() && now >= m_heardLastUs + frameGapUs()) {
                frameEnded();
                continue;
            }
            noteRelayChanges();

            // A reply that is due but still here waits for room on the line (POLLOUT below), until
            // its limit; the next one waits for its time.
            const bool replyHeld = !m_out.empty() && m_out.front().atUs <= now;
            std::uint64_t wakeUs = now + 200'000; // relays are looked at this often
            if (!m_out.empty())
                wakeUs = std::min(wakeUs, m_out.front().atUs + (replyHeld ? HeldReplyLimitUs + 1 : 0));
            if (m_wire != Wire::ModbusTcp && !m_heard.empty())
                wakeUs = std::min(wakeUs, m_heardLastUs + frameGapUs());
            if (fault() == LineFault::EndlessStream)
                wakeUs = std::min(wakeUs, now + 1000);
            if (deadlineUs)
                wakeUs = std::min(wakeUs, *deadlineUs);
            // To the microsecond, as a UART keeps time: a millisecond's grain would make each frame late.
            const std::uint64_t waitUs = wakeUs - std::min(wakeUs, now);
            const timespec timeout{static_cast<time_t>(waitUs / 1'000'000),
                                   static_cast<long>(waitUs % 1'000'000) * 1000};

            // A flood goes on whenever the line takes more.
            const short lineEvents = fault() == LineFault::Flood || replyHeld ? POLLIN | POLLOUT : POLLIN;
            pollfd fds[2] = {{m_fd, lineEvents, 0}, {signalFd, POLLIN, 0}};
            if (ppoll(fds, 2, &timeout, nullptr) < 0 && errno != EINTR)
                return fatal("poll");
            if (fds[1].revents & POLLIN) {
                signalfd_siginfo info{};
                const bool whole = read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
                if (whole && info.ssi_signo == SIGUSR1)
                    nextFault();
                else if (whole && info.ssi_signo == SIGUSR2)
                    m_swapModule();
                else
                    return Ending::Stopped;
            }
            if (fds[0].revents & POLLIN) {
                std::uint8_t buf[4096];
                const ssize_t n = read(m_fd, buf, sizeof buf);
                if (isNetwork(m_wire) && (n == 0 || (n < 0 && errno == ECONNRESET)))
                    return Ending::Disconnected;
                if (n < 0 && errno != EAGAIN && errno != EINTR)
                    return fatal("read");
                if (n > 0 && m_wire == Wire::ModbusTcp)
                    adusHeard(buf, static_cast<std::size_t>(n));
                else if (n > 0) {
                    m_heard.insert(m_heard.end(), buf, buf + n);
                    m_heardLastUs = m_line.heardUntilUs(SteadyUs(), m_heardLastUs, static_cast<std::size_t>(n));
                }
            } else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                return isNetwork(m_wire) ? Ending::Disconnected : fatal("the line");
            }
        }
    }

private:
    // How long a reply waits for room on the line before it is lost.
    static constexpr std::uint64_t HeldReplyLimitUs = 1'000'000;

    LineFault fault() const { return m_line.behaviour().fault; }

    // The soonest a module takes what it heard as a frame; each times its answer from the last byte.
    std::uint64_t frameGapUs() const
    {
        std::uint64_t gap = m_line.frameGapUs();
        for (const ModuleLine* line : m_lines)
            gap = std::min(gap, line->frameGapUs());
        return gap;
    }

    // How the log names a module, when there are several.
    std::string moduleLabel(std::size_t m) const
    {
        return m_lines.size() == 1
                 ? std::string()
                 : "module " + std::to_string(m + 1) + ", station " + std::to_string(m_lines[m]->model().station());
    }

    void nextFault()
    {
        m_faults.next();
        m_streamStartUs = SteadyUs();
        m_streamNext = 0;
    }

    static Ending fatal(const char* what)
    {
        std::fprintf(stderr, "mv48t-sim: %s failed: %s\n", what, std::strerror(errno));
        return Ending::Failed;
    }

    // False when a network line's peer has gone.
    bool sendDue(std::uint64_t now)
    {
        std::vector<TimedByte> due;
        while (!m_out.empty() && m_out.front().atUs <= now) {
            // A reply the line could not take for a second is lost, as on a line nobody reads.
            if (now - m_out.front().atUs <= HeldReplyLimitUs)
                due.push_back(m_out.front());
            m_out.pop_front();
        }
        ByteArray bytes;
        for (const TimedByte& b : due)
            bytes.push_back(b.value);
        if (fault() == LineFault::EndlessStream) {
            const double charUs = CharTimeUs(m_line.model().lineSettings());
            const auto arrived = static_cast<std::uint64_t>(static_cast<double>(now - m_streamStartUs) / charUs);
            for (; m_streamNext < arrived && bytes.size() < 4096; ++m_streamNext)
                bytes.push_back(ModuleLine::streamByte(m_streamNext));
            m_streamNext = arrived;
        }
        if (!bytes.empty()) {
            const ssize_t n = write(m_fd, bytes.data(), bytes.size());
            if (n < 0 && isNetwork(m_wire) && (errno == EPIPE || errno == ECONNRESET))
                return false;
            if (n < 0 && errno != EAGAIN)
                std::fprintf(stderr, "mv48t-sim: write failed: %s\n", std::strerror(errno));
            // A module's transmitter sends its reply whole: what the other side's buffer has no
            // room for now (a flood's backlog fills it) goes as soon as it has. A stream's bytes
            // that find it full are lost, as on a line nobody reads.
            const std::size_t written = n > 0 ? static_cast<std::size_t>(n) : 0;
            for (std::size_t i = due.size(); i-- > written;)
                m_out.push_front(due[i]);
        }
        if (fault() == LineFault::Flood)
            flood();
        // A serial device takes the module's new settings once the reply sent at the old ones is out.
        if (m_wire == Wire::Device && m_out.empty() && m_deviceSettings != m_line.model().lineSettings()) {
            m_deviceSettings = m_line.model().lineSettings();
            tcdrain(m_fd);
            if (!SetTtyRaw(m_fd, m_deviceSettings))
                std::fprintf(stderr, "mv48t-sim: the device refuses %s\n", DescribeLine(m_deviceSettings, -1).c_str());
        }
        return true;
    }

    // As much as the line takes now, up to FloodBurst bytes, so that requests and signals are
    // still looked at in between.
    void flood()
    {
        constexpr std::size_t FloodBurst = 64 * 1024;
        std::uint8_t chunk[4096];
        for (std::size_t sent = 0; sent < FloodBurst;) {
            for (std::size_t i = 0; i < sizeof chunk; ++i)
                chunk[i] = ModuleLine::streamByte(m_streamNext + i);
            const ssize_t n = write(m_fd, chunk, sizeof chunk);
            if (n <= 0)
                break;
            m_streamNext += static_cast<std::uint64_t>(n);
            sent += static_cast<std::size_t>(n);
        }
    }

    void frameEnded()
    {
        const std::optional<LineSettings> peer = m_wire == Wire::PseudoTerminal ? ReadTtyLineSettings(m_fd)
                                                                                : std::optional<LineSettings>();
        // Read whole once: the other side's settings when it has any.
        const LineSettings peerSettings = peer.value_or(LineSettings{});
        // A pseudo-terminal carries no parity, so there the other side's baud rate and stop bits
        // are compared; a serial device runs at the first module's settings, and its UART checks;
        // a network line carries the bytes as they are.
        const auto hearsClearly = [&](std::size_t m) {
            const LineSettings own = m_lines[m]->model().lineSettings();
            if (m_wire == Wire::PseudoTerminal)
                return peer && peerSettings.baudRate == own.baudRate && peerSettings.stopBits == own.stopBits;
            return m == 0 || own == m_deviceSettings;
        };
        std::vector<bool> clearly;
        std::string runAt;
        for (std::size_t m = 0; m < m_lines.size(); ++m) {
            clearly.push_back(hearsClearly(m));
            runAt += (m ? ", " : "") + DescribeLine(m_lines[m]->model().lineSettings(), -1);
        }
        std::string remark;
        if (m_wire == Wire::PseudoTerminal && std::none_of(clearly.begin(), clearly.end(), [](bool c) { return c; }))
            remark = "ignored: sent at "
                   + (peer ? std::to_string(peerSettings.baudRate) + " baud, " + std::to_string(peerSettings.stopBits)
                                 + " stop bits"
                           : std::string("unknown settings"))
                   + (m_lines.size() == 1 ? "; the module runs at " : "; the modules run at ") + runAt;
        m_log.frame("RX", m_heard, remark);

        std::vector<Transmission> answers;
        for (std::size_t m = 0; m < m_lines.size(); ++m) {
            Mv48tModel& model = m_lines[m]->model();
            const LineSettings own = model.lineSettings();
            const int stationBefore = model.station();
            Transmission t = m_lines[m]->answer(m_heard, m_heardLastUs, clearly[m]);
            noteAnswer(t, m, own, stationBefore);
            if (!t.bytes.empty())
                answers.push_back(std::move(t));
        }
        m_heard.clear();
        queue(std::move(answers));
        noteRelayChanges();
    }

    // Each ADU is a request as soon as it is whole; bytes that are none are logged and dropped.
    void adusHeard(const std::uint8_t* bytes, std::size_t count)
    {
        for (const Modbus::AduStream::Piece& piece : m_adus.take(bytes, count)) {
            if (piece.kind == Modbus::AduStream::Piece::Kind::Unframed) {
                m_log.frame("RX", piece.bytes, "no Modbus TCP ADU: dropped");
                continue;
            }
            m_log.frame("RX", piece.bytes, "RTU " + GetHEXString(Modbus::rtuOfAdu(piece.bytes)));
            const LineSettings own = m_line.model().lineSettings();
            const int stationBefore = m_line.model().station();
            Transmission t = m_line.answerModbusTcp(piece.bytes, SteadyUs());
            noteAnswer(t, 0, own, stationBefore);
            if (fault() == LineFault::LateReply && !t.bytes.empty() && holdBack(t))
                m_log.note("holds the reply back until the next one");
            else
                queue({std::move(t)});
            noteRelayChanges();
        }
    }

    // The late fault: every second reply of the connection is held back (true); the one after it
    // takes it along, right before its own bytes.
    bool holdBack(Transmission& t)
    {
        if (++m_replies % 2 == 0) {
            m_heldBack = std::move(t.bytes);
            return true;
        }
        const std::uint64_t at = t.bytes.front().atUs;
        std::vector<TimedByte> held;
        for (const TimedByte& b : m_heldBack)
            held.push_back({at, b.value});
        t.bytes.insert(t.bytes.begin(), held.begin(), held.end());
        m_heldBack.clear();
        return false;
    }

    // With the drop fault only the first half of an answer goes out, and then the connection
    // closes. Logs the answer as it goes and the module's new settings.
    void noteAnswer(Transmission& t, std::size_t m, const LineSettings& settingsBefore, int stationBefore)
    {
        if (fault() == LineFault::Drop && !t.bytes.empty()) {
            t.bytes.resize(t.bytes.size() / 2);
            m_closeWhenSent = true;
        }
        const std::string label = moduleLabel(m);
        logTransmission(t, label);
        const Mv48tModel& model = m_lines[m]->model();
        if (model.lineSettings() != settingsBefore || model.station() != stationBefore)
            m_log.note((label.empty() ? "" : label + ": ") + "now at "
                       + DescribeLine(model.lineSettings(), model.station()));
    }

    // Puts the answers on their way; with several modules, answers that are on the line at the same
    // moment as each other, or as bytes still on their way, reach the other side as the shared
    // line mixes them.
    void queue(std::vector<Transmission> answers)
    {
        if (answers.empty())
            return;
        const LineSettings settings = answers.front().settings;
        Transmission onTheWay{settings, {m_out.begin(), m_out.end()}};
        bool meet = m_lines.size() > 1 && Overlap(onTheWay, answers.front());
        for (std::size_t i = 1; i < answers.size(); ++i)
            for (std::size_t j = 0; j < i; ++j)
                meet = meet || Overlap(answers[i], answers[j]) || Overlap(answers[i], onTheWay);
        if (!meet) {
            for (const Transmission& t : answers)
                m_out.insert(m_out.end(), t.bytes.begin(), t.bytes.end());
            std::stable_sort(m_out.begin(), m_out.end(),
                             [](const TimedByte& a, const TimedByte& b) { return a.atUs < b.atUs; });
            return;
        }
        answers.push_back(std::move(onTheWay));
        const std::vector<TimedByte> mixed = SharedLineBytes(answers, settings);
        m_out.assign(mixed.begin(), mixed.end());
        ByteArray bytes;
        for (const TimedByte& b : mixed)
            bytes.push_back(b.value);
        m_log.frame("TX", bytes, "on the line: the modules answer at once");
    }

    // One log line per burst: a pause of more than two characters starts a new one.
    void logTransmission(const Transmission& t, const std::string& label)
    {
        const double charUs = CharTimeUs(t.settings);
        ByteArray burst;
        for (std::size_t i = 0; i < t.bytes.size(); ++i) {
            if (i > 0 && static_cast<double>(t.bytes[i].atUs - t.bytes[i - 1].atUs) > 2 * charUs) {
                m_log.frame("TX", burst, label);
                burst.clear();
            }
            burst.push_back(t.bytes[i].value);
        }
        if (!burst.empty())
            m_log.frame("TX", burst, label);
    }

    void noteRelayChanges()
    {
        if (!m_log.enabled())
            return;
        for (std::size_t m = 0; m < m_lines.size(); ++m) {
            const std::string label = moduleLabel(m);
            for (int r = 0; r < Mv48tModel::RelayCount; ++r) {
                const bool on = m_lines[m]->model().relayOn(r);
                if (on != m_relays[m][static_cast<std::size_t>(r)])
                    m_log.note((label.empty() ? "" : label + ": ") + "RY" + std::to_string(r + 1)
                               + (on ? " on" : " off"));
                m_relays[m][static_cast<std::size_t>(r)] = on;
            }
        }
    }

    const std::vector<ModuleLine*> m_lines;
    ModuleLine& m_line;
    const int m_fd;
    const Wire m_wire;
    SimulatorLog& m_log;
    FaultCycle& m_faults;
    std::function<void()> m_swapModule;
    std::uint64_t m_streamStartUs; // when the stream or flood began
    std::uint64_t m_streamNext = 0;
    ByteArray m_heard;
    std::uint64_t m_heardLastUs = 0;
    Modbus::AduStream m_adus;
    std::deque<TimedByte> m_out;
    std::uint64_t m_replies = 0;       // of the connection, for the late fault
    std::vector<TimedByte> m_heldBack; // the reply the late fault holds back
    bool m_closeWhenSent = false;
    std::vector<std::array<bool, Mv48tModel::RelayCount>> m_relays;
    LineSettings m_deviceSettings = m_line.model().lineSettings();
};

} // namespace

std::string DescribeLine(const LineSettings& s, int station)
{
    std::string text = std::to_string(s.baudRate) + " baud " + FrameText(s);
    if (station >= 0)
        text += ", station " + std::to_string(station);
    return text;
}

std::uint64_t SteadyUs()
{
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

FaultCycle::FaultCycle(std::vector<ModuleLine*> lines, SimulatorLog& log, std::vector<LineFault> faults)
    : m_lines(std::move(lines)), m_log(log), m_faults(std::move(faults))
{
}

void FaultCycle::next()
{
    m_index = (m_index + 1) % m_faults.size();
    for (ModuleLine* line : m_lines)
        line->setFault(m_faults[m_index]);
    m_log.note("fault: " + std::string(LineFaultName(m_faults[m_index])));
}

Ending RunLine(const std::vector<ModuleLine*>& lines, int fd, Wire wire, SimulatorLog& log, FaultCycle& faults,
               const std::function<void()>& swapModule, int signalFd, std::optional<std::uint64_t> deadlineUs)
{
    return LineRunner(lines, fd, wire, log, faults, swapModule).run(signalFd, deadlineUs);
}

int ServeConnections(TcpListener& listener, ModuleLine& line, Wire wire, SimulatorLog& log, FaultCycle& faults,
                     const std::function<void()>& swapModule, int signalFd, std::optional<std::uint64_t> deadlineUs)
{
    for (;;) {
        const std::uint64_t now = SteadyUs();
        if (deadlineUs && now >= *deadlineUs)
            return EXIT_SUCCESS;
        const int timeoutMs = deadlineUs ? static_cast<int>((*deadlineUs - now + 999) / 1000) : -1;
        pollfd fds[2] = {{listener.fd(), POLLIN, 0}, {signalFd, POLLIN, 0}};
        if (poll(fds, 2, timeoutMs) < 0 && errno != EINTR) {
            std::fprintf(stderr, "mv48t-sim: poll failed: %s\n", std::strerror(errno));
            return EXIT_FAILURE;
        }
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info{};
            const bool whole = read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
            if (whole && info.ssi_signo == SIGUSR1)
                faults.next();
            else if (whole && info.ssi_signo == SIGUSR2)
                swapModule();
            else
                return EXIT_SUCCESS;
        }
        std::string peer;
        const int fd = (fds[0].revents & POLLIN) ? listener.accept(peer) : -1;
        if (fd < 0)
            continue;
        log.note("connection from " + peer);
        const Ending ending = RunLine({&line}, fd, wire, log, faults, swapModule, signalFd, deadlineUs);
        close(fd);
        log.note("connection from " + peer + " ended");
        if (ending != Ending::Disconnected)
            return ending == Ending::Stopped ? EXIT_SUCCESS : EXIT_FAILURE;
    }
}
