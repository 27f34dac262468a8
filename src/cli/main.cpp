// mv48t: the command line of the MV48-T tool. The commands live in the mv48t_cli library; this
// file brings the serial library over Qt Serial Port (and network lines), the port map and the
// window's settings.

#include "cli/Options.h"
#include "cli/Run.h"
#include "core/System.h"
#include "modbus/FrameCodec.h"
#include "modbus/Mbap.h"
#include "net/NetworkAddress.h"
#include "platform/PortMap.h"
#include "platform/QtSio.h"
#include "settings/SavedSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

// The window's settings: ~/.config/mv48t-tool/mv48t-tool.conf, or the registry on Windows.
constexpr auto WindowSettingsName = "mv48t-tool";

// The stop signal that came (SIGINT, SIGTERM), 0 while none has.
volatile std::sig_atomic_t g_stopSignal = 0;

void onStopSignal(int signal) { g_stopSignal = signal; }

// Waits are taken in steps no longer than this, so that a stop signal ends them at once: the
// serial library's and the system's waits go on through a signal.
constexpr std::chrono::milliseconds SignalStep{20};

std::string utf8(const QString& text) { return text.toStdString(); }

// Time at the serial device: the steady clock, and waits on the device itself.
class DeviceTime final : public Cli::LineTime {
public:
    explicit DeviceTime(QtSio& sio) : m_sio(sio) {}

    Cli::Micros now() const override
    {
        return std::chrono::duration_cast<Cli::Micros>(std::chrono::steady_clock::now() - m_origin);
    }
    void waitReadable(int port, Cli::Micros timeout) override
    {
        const Cli::Micros end = now() + timeout;
        for (Cli::Micros left = timeout; left > Cli::Micros{0} && !interrupted(); left = end - now()) {
            const Cli::Micros step = std::min<Cli::Micros>(left, SignalStep);
            const Cli::Micros stepEnd = now() + step;
            // To the microsecond on a serial device: a wait rounded up to whole milliseconds
            // would lengthen every silent station of a scan. A network line waits in whole
            // milliseconds, rounded up. A step that ends sooner without input found the port
            // failed, which the next read tells.
            const bool readable = isNetworkLine(port)
                                    ? m_sio.waitReadable(port, static_cast<int>((step.count() + 999) / 1000))
                                    : m_sio.waitReadable(port, step);
            if (readable || now() < stepEnd)
                return;
        }
    }
    bool interrupted() const override { return g_stopSignal != 0; }

private:
    bool isNetworkLine(int port) const
    {
        const SerialDevice* device = m_sio.portMap().device(port);
        return device && Net::IsNetworkPortName(device->path.toStdString());
    }

    QtSio& m_sio;
    std::chrono::steady_clock::time_point m_origin = std::chrono::steady_clock::now();
};

class ProgramEnvironment final : public Cli::Environment {
public:
    ProgramEnvironment(QSettings& settings, PortMap map) : m_settings(settings), m_sio(std::move(map)), m_time(m_sio)
    {
        errIsTerminal = Sys::IsTerminal(fileno(stderr));
    }

    // What a Modbus TCP line puts on its wire and takes from it: with -v every ADU, as lines of the
    // trace; a reply it drops always, since the master sees no more of it than no reply.
    void traceWire(bool verbose)
    {
        m_wire = m_sio.OnWire.subscribe([this, verbose](const WirePacket& packet) {
            const std::string bytes = GetHEXString(packet.bytes);
            char id[8];
            std::snprintf(id, sizeof id, "%04X", Modbus::transactionOf(packet.bytes));
            std::string line;
            std::string dropped;
            switch (packet.kind) {
            case WirePacket::Kind::Connecting: line = "-- connecting"; break;
            case WirePacket::Kind::Connected: line = "-- connected"; break;
            case WirePacket::Kind::ConnectFailed: line = "-- not connected"; break;
            case WirePacket::Kind::Sent: line = "MBAP TX " + bytes; break;
            case WirePacket::Kind::Received: line = "MBAP RX " + bytes; break;
            case WirePacket::Kind::Unrequested:
                line = "MBAP RX " + bytes + "  (transaction " + id + " answers no request: dropped)";
                dropped = "dropped a reply whose transaction id " + std::string(id) + " answers no request: " + bytes;
                break;
            case WirePacket::Kind::Late:
                line = "MBAP RX " + bytes + "  (transaction " + id
                     + " is the late reply to a request no longer waited for: dropped)";
                break;
            case WirePacket::Kind::Unframed:
                dropped = "dropped " + std::to_string(packet.bytes.size())
                        + " bytes that are no Modbus TCP ADU: " + bytes;
                line = "-- " + dropped;
                break;
            }
            if (verbose)
                Sys::PrintText(stderr, "%10.3f ms  %s\n", static_cast<double>(m_time.now().count()) / 1000.0,
                               line.c_str());
            else if (!dropped.empty())
                Sys::PrintText(stderr, "mv48t: %s: %s\n", utf8(m_sio.portMap().device(packet.port)->path).c_str(),
                               dropped.c_str());
        });
    }

    Sio& sio() override { return m_sio; }
    Cli::LineTime& lineTime() override { return m_time; }
    PortProblem lastError(int port) override { return m_sio.lastError(port); }

    std::vector<Cli::PortEntry> ports() override
    {
        std::vector<Cli::PortEntry> entries;
        for (const int port : m_sio.portMap().ports()) {
            const SerialDevice* d = m_sio.portMap().device(port);
            QString adapter = d->description;
            if (!d->manufacturer.isEmpty())
                adapter += (adapter.isEmpty() ? QString() : QStringLiteral(" ")) + "(" + d->manufacturer + ")";
            if (d->vendorId && d->productId)
                adapter += QStringLiteral("%1USB %2:%3")
                               .arg(adapter.isEmpty() ? QString() : QStringLiteral(", "))
                               .arg(*d->vendorId, 4, 16, QLatin1Char('0'))
                               .arg(*d->productId, 4, 16, QLatin1Char('0'));
            entries.push_back({port, utf8(d->path), utf8(d->byIdLink), utf8(adapter)});
        }
        return entries;
    }

    std::optional<int> portNamed(std::string_view text, std::string& why) override
    {
        const QString name = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        if (name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive)) {
            bool ok = false;
            const int port = name.mid(3).toInt(&ok);
            if (ok && m_sio.portMap().device(port))
                return port;
            why = utf8(name) + " stands for no device in the port map (see mv48t ports)";
            return std::nullopt;
        }
        for (const int port : m_sio.portMap().ports())
            if (m_sio.portMap().device(port)->path == name)
                return port;
        why = "no port " + std::string(text);
        return std::nullopt;
    }

    std::optional<Cli::SavedPort> savedPort() override
    {
        const auto port = SavedSettings::LastOpenedPort(m_settings);
        return port ? std::optional<Cli::SavedPort>(
                   {utf8(port->name), utf8(port->device), SavedSettings::LastPortAnsweredRate(m_settings)})
                    : std::nullopt;
    }
    int replyTimeoutMs() override { return SavedSettings::ReplyTimeoutMs(m_settings); }
    std::uint16_t restartCode() override { return SavedSettings::RestartCode(m_settings); }
    std::uint16_t resetCode() override { return SavedSettings::ResetCode(m_settings); }

    int stopSignal() override { return g_stopSignal; }
    bool pause(Cli::Micros duration) override
    {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (!stopSignal()) {
            const auto left = end - std::chrono::steady_clock::now();
            if (left <= decltype(left)::zero())
                return true;
            std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(left, SignalStep));
        }
        return false;
    }

    std::string localTime() override
    {
        const auto now = std::chrono::system_clock::now();
        const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
        const std::tm local = Sys::LocalTime(seconds);
        char text[64];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
        const long offsetMinutes = Sys::UtcOffsetSeconds(seconds) / 60;
        const long offset = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
        char rest[48];
        std::snprintf(rest, sizeof rest, ".%03d%c%02ld:%02ld", static_cast<int>(ms), offsetMinutes < 0 ? '-' : '+',
                      offset / 60, offset % 60);
        return text + std::string(rest);
    }

private:
    QSettings& m_settings;
    QtSio m_sio;
    DeviceTime m_time;
    Subscription m_wire;
};

// The port map: a device path or network name (mbtcp://10.0.0.20) given on the command line stands
// for itself (no scan of the system's devices is needed); otherwise the window's map.
PortMap portMapFor(const Cli::Options& options, QSettings& settings)
{
    if (options.port && !QString::fromStdString(*options.port).startsWith(QLatin1String("COM"), Qt::CaseInsensitive)) {
        SerialDevice device;
        device.path = QString::fromStdString(*options.port);
        return PortMap::fromDevices({device});
    }
    return PortMap::load(settings);
}

} // namespace

int main(int argc, char* argv[])
{
    // A port opened later must not take a closed stream's number: the output would go to the module.
    Sys::OccupyClosedStandardStreams();
    // A file that reaches the file-size limit is a failed write, said and ended with ExitFile.
    Sys::IgnoreFileSizeLimit();
    const std::vector<std::string> arguments = Sys::Arguments(argc, argv);
    const Cli::Parsed parsed = Cli::ParseCommandLine({arguments.begin(), arguments.end()});
    if (!parsed.error.empty()) {
        Sys::PrintText(stderr, "mv48t: %s\n", parsed.error.c_str());
        return Cli::ExitUsage;
    }

    QCoreApplication app(argc, argv);
    QSettings settings(QString::fromLatin1(WindowSettingsName), QString::fromLatin1(WindowSettingsName));

    // The first stop signal ends the command at its next request boundary; a second one of the
    // same kind ends the program at once.
    Sys::OnStopRequest(onStopSignal);

    ProgramEnvironment env(settings, portMapFor(parsed.options, settings));
    env.traceWire(parsed.options.verbose);
    const int status = Cli::Run(parsed.options, env);
    // The commands flushed and checked standard output; closing it can still fail.
    if (std::fclose(stdout) != 0 && status == Cli::ExitOk) {
        Sys::PrintText(stderr, "mv48t: cannot write to standard output: %s\n", std::strerror(errno));
        return Cli::ExitFile;
    }
    return status;
}
