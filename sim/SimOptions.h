#pragma once

#include "net/NetworkAddress.h"
#include "sim/ModuleLine.h"
#include "sim/ModuleOption.h"
#include "sim/Mv48tModel.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The command line of mv48t-sim: the module, its line and the program's run, checked before
// anything opens.
struct SimOptions {
    ModuleConfig config;
    LineBehaviour behaviour;
    std::vector<ModuleOption> modules; // --module; none: the one module of the other options
    std::vector<LineFault> faults;     // the first from the start, the next at each SIGUSR1
    std::array<bool, Mv48tModel::ChannelCount> openSensors{};
    std::vector<std::pair<std::uint16_t, std::uint16_t>> presets;
    std::string device;
    std::string link;
    std::optional<Net::Address> listen;
    std::string logPath;
    std::optional<double> timeLimitS;
};

struct ParsedSimOptions {
    SimOptions options;
    bool help = false;    // --help or --help-all: the rest is not checked
    bool version = false; // -V
    std::string error;    // empty when the command line holds together
};

// The words after the program's name.
ParsedSimOptions ParseSimOptions(const std::vector<std::string>& args);

// What --help prints: the usage line names the program as it was started.
std::string SimHelpText(const std::string& program);
