#pragma once

#include "cli/Options.h"
#include "cli/Run.h"
#include "core/VirtualTime.h"
#include "sim/Mv48tModel.h"
#include "sim/SimulatedLine.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The commands of mv48t in-process: a simulated module at COM1 of a simulated line, which the
// window's settings name as its last port, where the module answered the window at 9600 bit/s,
// on virtual time that moves only while the command waits.
class SimEnvironment final : public Cli::Environment, public Cli::LineTime {
public:
    static constexpr int Port = 1;

    static ModuleConfig steadyModule()
    {
        ModuleConfig config;
        config.drift = false;
        return config;
    }

    explicit SimEnvironment(const ModuleConfig& config = steadyModule(), LineBehaviour behaviour = {})
        : module(line.attachModule(Port, config, std::move(behaviour)))
    {
    }

    struct Outcome {
        int status = -1;
        std::string out;
        std::string err;
    };

    // Runs a command line ("apply", "--line", "-"), with `input` as its standard input.
    Outcome run(const std::vector<std::string_view>& words, std::string_view input = {})
    {
        const Cli::Parsed parsed = Cli::ParseCommandLine(words);
        if (!parsed.error.empty())
            return {Cli::ExitUsage, {}, parsed.error};
        Capture output;
        Capture errors;
        in = std::tmpfile();
        if (!input.empty())
            std::fwrite(input.data(), 1, input.size(), in);
        std::rewind(in);
        out = output.stream;
        err = errorsWithOutput ? output.stream : errors.stream;
        Outcome outcome;
        outcome.status = Cli::Run(parsed.options, *this);
        std::fclose(in);
        outcome.out = output.text();
        outcome.err = errors.text();
        return outcome;
    }

    Sio& sio() override { return line; }
    Cli::LineTime& lineTime() override { return *this; }
    PortProblem lastError(int) override { return {}; }
    std::vector<Cli::PortEntry> ports() override { return portMap; }
    std::optional<int> portNamed(std::string_view text, std::string& why) override
    {
        if (text == "COM1")
            return Port;
        why = "no port " + std::string(text);
        return std::nullopt;
    }
    std::optional<Cli::SavedPort> savedPort() override { return saved; }
    int replyTimeoutMs() override { return 1000; }
    std::uint16_t restartCode() override { return FactoryCode::Restart; }
    std::uint16_t resetCode() override { return FactoryCode::Reset; }
    bool pause(Cli::Micros duration) override
    {
        clock.advance(static_cast<std::uint64_t>((duration.count() + 999) / 1000));
        return true;
    }
    int stopSignal() override { return 0; }
    std::string localTime() override { return "2026-03-01T14:05:09.250+00:00"; }

    Cli::Micros now() const override { return Cli::Micros(clock.elapsed() * 1000); }
    // The clock's grain: a millisecond at a time, so that no byte's arrival is stepped over by much.
    void waitReadable(int, Cli::Micros) override
    {
        if (whileWaiting)
            whileWaiting();
        clock.advance(1);
    }
    bool interrupted() const override { return false; }

    std::vector<Cli::PortEntry> portMap = {{Port, "/dev/ttySIM0", {}, {}}};
    // Standard error goes where standard output goes, as on a terminal that shows both.
    bool errorsWithOutput = false;
    // The port the window opened last.
    std::optional<Cli::SavedPort> saved = Cli::SavedPort{"COM1", "/dev/ttySIM0", 9600};
    // Called at each wait for a byte: a test changes the line there while a command runs.
    std::function<void()> whileWaiting;
    VirtualClock clock;
    SimulatedLine line{clock};
    Mv48tModel& module;

private:
    // A stream whose text is kept in memory.
    struct Capture {
        char* buffer = nullptr;
        std::size_t size = 0;
        std::FILE* stream = open_memstream(&buffer, &size);

        Capture() = default;
        Capture(const Capture&) = delete;
        Capture& operator=(const Capture&) = delete;
        ~Capture()
        {
            if (stream)
                std::fclose(stream);
            std::free(buffer);
        }
        std::string text()
        {
            std::fclose(stream);
            stream = nullptr;
            return std::string(buffer, size);
        }
    };
};

// The registers of the module that a profile carries: its line settings and station as stored,
// and the settings of every channel and relay (not the relays' manual switches, which are
// commands rather than settings).
inline std::vector<std::uint16_t> ProfileRegisters()
{
    std::vector<std::uint16_t> addresses = {Reg::StopBits, Reg::Parity, Reg::Station, Reg::Baud};
    for (const std::uint16_t base :
         {Reg::InputType, Reg::Enable, Reg::Offset, Reg::RelayMode, Reg::RelaySource, Reg::RelayUpper, Reg::RelayLower})
        for (std::uint16_t i = 0; i < 4; ++i)
            addresses.push_back(static_cast<std::uint16_t>(base + i));
    return addresses;
}

inline std::vector<std::optional<std::uint16_t>> ProfileRegisterValues(const Mv48tModel& module)
{
    std::vector<std::optional<std::uint16_t>> values;
    for (const std::uint16_t address : ProfileRegisters())
        values.push_back(module.readRegister(address));
    return values;
}
