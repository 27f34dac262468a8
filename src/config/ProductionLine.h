#pragma once

#include "cli/Values.h"
#include "config/ApplyProfile.h"
#include "config/Step.h"
#include "serial/LineSettings.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Config {

// The production line: modules come one at a time at the factory settings; each is given the
// profile, verified, then the next station number and the profile's line settings, restarted, and
// confirmed where it now answers; one log row per module. A module whose hardware id the log holds
// already is reported and left alone, and the same module is never taken twice: after each, the
// line waits until it stops answering at the factory settings or another hardware id answers.
//
// The line hands out actions one at a time: a request to send (its outcome comes back through
// take), a wait, a change of the PC's line settings, a row to log. A failure stops at the module
// with its reason until the operator retries it or skips it.
class ProductionLine {
public:
    struct Plan {
        std::vector<Cli::Assignment> profile; // every value the profile asks for, line settings among them
        int firstStation = 1;
        std::optional<int> count; // modules to configure; none: until stopped
        std::uint8_t factoryStation = 1;
        LineSettings factoryLine; // 9600 8N1
        std::uint16_t restartCode = 0;
        Device::ChannelResolution resolution = Device::ChannelResolution::Tenths;
        int pollMs = 500;     // between the looks for a module
        int restartMs = 1000; // from the restart to the first look at the new station
        int confirmTries = 5; // looks at the new station before it counts as lost
    };

    enum class State {
        WaitingForModule,  // polling at the factory settings: "等待模块…"
        Configuring,       // the profile, then the station and line settings, then the restart
        Confirming,        // looking for the module at its new station and line settings
        WaitingForRemoval, // done (or skipped, or logged before): until this module is gone
        Failed,            // stopped at this module: retry() or skip()
        Finished,          // the count is reached, or stopped
    };

    struct Fault {
        enum class Kind {
            ProfileNotTaken, // a value was refused or read back otherwise: `write`
            ModuleLost,      // the module stopped answering while it was configured
            RestartRefused,  // the module refused its restart (a wrong restart code)
            NotAtNewStation, // after its restart, no answer at the new station and line settings
            OtherModule,     // another hardware id answered at the new station
        };
        Kind kind = Kind::ModuleLost;
        std::optional<WriteResult> write;
    };

    struct LogRow {
        std::uint16_t hardwareId = 0;
        int station = 0;            // the station given; 0 for a module skipped
        std::optional<Fault> fault; // none for a module configured
    };

    struct Action {
        enum class Kind {
            Send,    // request (no CRC), at the line settings in use
            Wait,    // waitMs, then ask again
            UseLine, // the PC's line settings from now on: line
            Log,     // row, before anything else
            Hold,    // nothing until retry() or skip() (Failed), or the end (Finished)
        };
        Kind kind = Kind::Hold;
        ByteArray request;
        int waitMs = 0;
        LineSettings line;
        LogRow row;
    };

    ProductionLine(Plan plan, std::set<std::uint16_t> logged);

    Action next();
    void take(const Outcome& outcome);
    // After a failure: this module from the start, or left as it is (logged as skipped).
    void retry();
    void skip();
    void stop();

    State state() const { return m_state; }
    const std::optional<Fault>& fault() const { return m_fault; }
    // The module being configured or just done; none while waiting for one.
    std::optional<std::uint16_t> hardwareId() const { return m_hardwareId; }
    // A module found that the log holds already, until the next is found.
    std::optional<std::uint16_t> alreadyLogged() const { return m_alreadyLogged; }
    int nextStation() const { return m_plan.firstStation + m_configured; }
    int configured() const { return m_configured; }
    // The line settings the profile puts on each module.
    const LineSettings& targetLine() const { return m_targetLine; }

private:
    enum class Phase { Look, Profile, Assign, Restart, LookAtNew, WaitThenLook, WaitThenLookAtNew };

    Action lookAt(std::uint8_t station);
    void found(std::uint16_t hardwareId);
    void fail(Fault fault);
    void startSteps();
    void stepEnded();
    void confirmed();
    std::vector<Cli::Assignment> profileValues() const;
    std::vector<Cli::Assignment> lineValues() const;

    Plan m_plan;
    std::set<std::uint16_t> m_logged;
    LineSettings m_targetLine;
    State m_state = State::WaitingForModule;
    Phase m_phase = Phase::Look;
    std::unique_ptr<ApplyProfile> m_step;
    std::optional<ByteArray> m_asked;
    std::optional<Fault> m_fault;
    std::optional<std::uint16_t> m_hardwareId;
    std::optional<std::uint16_t> m_left; // the module done or skipped last, until it is gone
    std::optional<std::uint16_t> m_alreadyLogged;
    std::vector<LogRow> m_rows; // to hand out
    std::vector<LineSettings> m_lines;
    int m_configured = 0;
    int m_tries = 0;
};

} // namespace Config
