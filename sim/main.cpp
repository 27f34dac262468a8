// mv48t-sim: a simulated MV48-T module on a new pseudo-terminal, on a serial device, or behind a
// serial device server or Modbus gateway.

#include "core/TickSource.h"
#include "sim/LineRunner.h"
#include "sim/ModuleLine.h"
#include "sim/Mv48tModel.h"
#include "sim/PseudoTerminal.h"
#include "sim/SimOptions.h"
#include "sim/SimulatorLog.h"
#include "sim/TcpListener.h"
#include "sim/TtySettings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// Ends by std::exit, which does not run the destructors of main's local objects.
[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "mv48t-sim: %s\n", message.c_str());
    std::exit(EXIT_FAILURE);
}

// "001e": a register's address as the --set refusal names it.
std::string fourHexDigits(std::uint16_t value)
{
    // Room for the four digits that a 16-bit value needs at most, and the terminating zero.
    char text[5];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

} // namespace

int main(int argc, char* argv[])
{
    const ParsedSimOptions parsed = ParseSimOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty())
        fail(parsed.error);
    if (parsed.help) {
        std::fputs(SimHelpText(argv[0]).c_str(), stdout);
        return EXIT_SUCCESS;
    }
    if (parsed.version) {
        std::fputs("mv48t-sim " MV48T_VERSION "\n", stdout);
        return EXIT_SUCCESS;
    }
    const SimOptions& options = parsed.options;

    SteadyTickSource clock;
    std::vector<ModuleOption> wanted = options.modules;
    // Without --module the general options describe the one module. The list is therefore never
    // empty, which the calls of front() below rely on.
    if (wanted.empty())
        wanted.push_back({options.config, options.behaviour.processingDelaysMs});
    // Held by pointer so that a model stays at its address while the vector grows, as its
    // ModuleLine is built on a reference to it. Declared before the lines, the models are also
    // destroyed after them.
    std::vector<std::unique_ptr<Mv48tModel>> models;
    std::vector<std::unique_ptr<ModuleLine>> lines;
    // A module as the options describe it, powered up: its sensors and what --set stores.
    const auto powerUp = [&options](Mv48tModel& model) {
        for (int c = 0; c < Mv48tModel::ChannelCount; ++c)
            model.setSensorOpen(c, options.openSensors[static_cast<std::size_t>(c)]);
        for (const auto& [reg, value] : options.presets) {
            // Presets go through the model's own register write, so a value that it refuses ends
            // the program with the exception number.
            const ModbusStatus s = model.writeRegister(reg, value);
            if (s != ModbusStatus::Ok)
                fail("--set: register 0x" + fourHexDigits(reg) + " refuses " + std::to_string(value) + " (exception "
                     + std::to_string(static_cast<int>(s)) + ")");
        }
        model.restart(); // power-up: what --set stored holds from the start
    };
    for (const ModuleOption& module : wanted) {
        Mv48tModel& model = *models.emplace_back(std::make_unique<Mv48tModel>(clock, module.config));
        powerUp(model);
        // The delays are each module's own; the fault, the gateway timeout and the line time are
        // common to all.
        lines.push_back(std::make_unique<ModuleLine>(
            model, LineBehaviour{options.behaviour.fault, module.processingDelaysMs, options.behaviour.gatewayTimeoutMs,
                                 options.behaviour.lineTime}));
    }
    std::vector<ModuleLine*> onTheLine;
    onTheLine.reserve(lines.size());
    for (const auto& line : lines)
        onTheLine.push_back(line.get());
    // Stays valid when SIGUSR2 swaps the module, since replaceBy works on the same object.
    const Mv48tModel& model = *models.front();

    // Signals are taken as events of the main loop: the stop signals, SIGUSR1 for the next fault and
    // SIGUSR2 for the next module.
    sigset_t handledSignals;
    sigemptyset(&handledSignals);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2})
        sigaddset(&handledSignals, s);
    // Blocked before the signalfd is made: an unblocked signal would take its default action,
    // which for these ends the program, instead of waiting to be read from the descriptor.
    sigprocmask(SIG_BLOCK, &handledSignals, nullptr);
    const int signalFd = signalfd(-1, &handledSignals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd < 0)
        fail(std::string("signalfd: ") + std::strerror(errno));

    SimulatorLog log;
    if (!options.logPath.empty() && !log.open(options.logPath))
        fail("--log: cannot write " + options.logPath + ": " + std::strerror(errno));
    std::optional<std::uint64_t> deadline;
    // The limit is in seconds and the tick count in microseconds: 2.5 s adds 2500000. Without a
    // limit the deadline stays empty.
    if (options.timeLimitS)
        deadline = SteadyUs() + static_cast<std::uint64_t>(*options.timeLimitS * 1e6);

    FaultCycle faults(onTheLine, log, options.faults);
    // Where the module is, and how a master reaches it there.
    const auto announce = [&model](const std::string& line) {
        std::printf("%s\n%s\n", line.c_str(), DescribeLine(model.lineSettings(), model.station()).c_str());
        // Output to a pipe is buffered in blocks; without the flush, a script waiting for the name
        // would not see it while the program runs.
        std::fflush(stdout);
    };
    // Starts from the highest id in use, so that a swapped-in module differs from those present:
    // with 5 and 9, the next gets 10.
    std::uint16_t lastHardwareId = 0;
    for (const ModuleOption& module : wanted)
        lastHardwareId = std::max(lastHardwareId, module.config.hardwareId);
    const auto swapModule = [&] {
        // Only the first module is replaced. The new one keeps its configuration except for the
        // hardware id, and powerUp applies the sensors and presets to it again.
        ModuleConfig next = wanted.front().config;
        next.hardwareId = ++lastHardwareId;
        models.front()->replaceBy(next);
        powerUp(*models.front());
        log.note("next module: hardware id " + std::to_string(next.hardwareId));
    };
    const auto exitStatus = [](Ending ending) { return ending == Ending::Failed ? EXIT_FAILURE : EXIT_SUCCESS; };

    if (options.listen) {
        // A client that goes while a reply is on its way is the end of its connection, not of the program.
        signal(SIGPIPE, SIG_IGN);
        TcpListener listener(*options.listen);
        if (!listener.listening())
            fail("--listen " + options.listen->name() + ": " + listener.error());
        // Taken from the listener rather than the options, so that for port 0 the announced name
        // holds the real port.
        const std::string name = listener.address().name();
        announce(name);
        log.note("listening at " + name + " as a module at " + DescribeLine(model.lineSettings(), model.station()));
        const Wire wire = options.listen->protocol == Net::Address::Protocol::ModbusTcp ? Wire::ModbusTcp
                                                                                        : Wire::RtuOverTcp;
        // Connections reach the first module alone, while the serial branches below run every
        // module on the line. The result is returned as the exit status as it stands, without
        // exitStatus.
        return ServeConnections(listener, *onTheLine.front(), wire, log, faults, swapModule, signalFd, deadline);
    }

    if (!options.device.empty()) {
        // O_NOCTTY keeps the device from becoming the program's controlling terminal, and
        // O_NONBLOCK keeps open from waiting for a carrier signal.
        const int fd = open(options.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 || !SetTtyRaw(fd, model.lineSettings()))
            fail("cannot use " + options.device + ": " + std::strerror(errno));
        announce(options.device);
        log.note("on " + options.device + " at " + DescribeLine(model.lineSettings(), model.station()));
        return exitStatus(RunLine(onTheLine, fd, Wire::Device, log, faults, swapModule, signalFd, deadline));
    }

    std::string error;
    const std::optional<PseudoTerminal> pty = OpenPseudoTerminal(model.lineSettings(), error);
    if (!pty)
        fail(error);
    // Declared outside the condition, so that it lives until RunLine has returned.
    Link link;
    if (!options.link.empty() && !link.make(options.link, pty->slavePath, error))
        fail("--link: " + error);
    // Comes after the link is made, so whoever reads the announced path finds the link in place
    // already.
    announce(pty->slavePath);
    log.note("on " + pty->slavePath + " at " + DescribeLine(model.lineSettings(), model.station()));
    return exitStatus(
        RunLine(onTheLine, pty->master, Wire::PseudoTerminal, log, faults, swapModule, signalFd, deadline));
}
