// mv48t provision FILE --first-station N [--count K] [--log FILE.csv]: the production line, module
// after module at the factory settings.

#include "cli/Profile.h"
#include "cli/commands/Commands.h"
#include "cli/commands/ProfileFile.h"
#include "config/ProductionLine.h"
#include "config/ProductionLog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace Cli {

namespace {

using Config::ProductionLine;

// One JSON line per module suits a run of open length, as no record depends on a later one. The
// table leaves out the station part when the record's station is null.
Layout modulesLayout()
{
    Layout layout;
    layout.json = Layout::JsonShape::Lines;
    layout.csv = {Member("time"), Member("hardware-id"), Member("station"), Member("result")};
    layout.table = [](const Record& r) {
        const std::string station = r.text("station");
        return r.text("time") + "  id " + Padded(r.text("hardware-id"), 6)
             + (station.empty() ? "" : "station " + Padded(station, 4)) + r.text("result");
    };
    return layout;
}

// Turns a transaction into what ProductionLine::take expects. Anything not ok becomes Failed with
// its error and an empty reply, so the caller has to sort out a stop signal and a failed port
// beforehand.
Config::Outcome outcomeOf(const Modbus::Transaction& t)
{
    if (t.ok())
        return {Config::Outcome::Kind::Answer, t.reply, std::nullopt};
    return {Config::Outcome::Kind::Failed, {}, t.error};
}

std::string lineText(const LineSettings& line) { return std::to_string(line.baudRate) + " " + FrameText(line); }

// Words a fault for the operator and for the log's result column. The station and line come from
// the production at the time of the call, not from the fault itself. A ProfileNotTaken fault must
// carry its write result, which is dereferenced at once.
std::string faultText(const ProductionLine::Fault& fault, const ProductionLine& production)
{
    using Kind = ProductionLine::Fault::Kind;
    using State = Config::WriteResult::State;
    switch (fault.kind) {
    case Kind::ProfileNotTaken: {
        const Config::WriteResult& w = *fault.write;
        const std::string name = w.assignment.parameter.name();
        const std::string written = WrittenText(w.assignment.parameter, w.assignment.value);
        switch (w.state) {
        case State::Differs:
            // The value read back is optional even in this state, and a question mark stands in
            // when there is none.
            return name + " reads back " + (w.readBack ? ValueText(*w.readBack) : "?") + ", written " + written;
        case State::Refused: {
            // Two hex digits and the terminator fit easily; exception 2 is shown as 02.
            char code[8];
            std::snprintf(code, sizeof code, "%02X", w.exceptionCode);
            return name + " = " + written + " refused (exception " + code + ")";
        }
        case State::Garbled: return name + ": the reply answers nothing";
        case State::OutsideMap: return CodeOutsideMap(w.assignment.parameter, w.assignment.value) + "; nothing written";
        // These states have no wording of their own and share the general sentence after the inner
        // switch.
        case State::Pending:
        case State::Unchanged:
        case State::Verified:
        case State::NoReply:
        case State::Unreadable: break;
        }
        return name + " not written";
    }
    case Kind::ModuleLost: return "the module stopped answering";
    case Kind::RestartRefused: return "the module refused its restart code (the window's setting)";
    case Kind::NotAtNewStation:
        return "no answer at station " + std::to_string(production.nextStation()) + ", "
             + lineText(production.targetLine()) + " after the restart";
    case Kind::OtherModule: return "another module answered at station " + std::to_string(production.nextStation());
    }
    return {};
}

// "r" or "s" from standard input; nullopt at its end.
std::optional<char> askRetryOrSkip(Session& session)
{
    std::FILE* in = session.env().in;
    // Asks until a line begins with r or s. Only the first character counts, so "retry" is taken
    // as r, while "R" or an empty line brings the question again.
    for (;;) {
        std::fputs("mv48t: retry this module or skip it? [r/s] ", session.env().err);
        // The prompt has no newline, so it is flushed to be visible before the wait for input.
        std::fflush(session.env().err);
        char answer[64];
        if (!std::fgets(answer, sizeof answer, in))
            return std::nullopt;
        if (answer[0] == 'r' || answer[0] == 's')
            return answer[0];
    }
}

} // namespace

// Carries out what ProductionLine decides. Each turn of the loop tells the operator of a changed
// state, asks next() for one action and performs it on the line, the log or the console; the
// result of a Send goes back through take(), the operator's answer through retry() or skip(). The
// options must already hold a file argument and a first station, as both are used here without a
// check.
int RunProvision(Session& session)
{
    const Options& opt = session.options();
    const std::string& path = opt.arguments.front();
    ProfileEntries entries;
    if (const int status = ReadProfile(session, path, entries); status != ExitOk)
        return status;
    // The profile and the log are settled before the line is opened, so an unreadable profile or
    // log ends the command before any module is addressed.
    Config::ProductionLog log;
    if (opt.log) {
        if (const std::string why = log.open(*opt.log); !why.empty()) {
            session.say("provision: cannot open the log '%s': %s", opt.log->c_str(), why.c_str());
            return ExitFile;
        }
    }
    if (const int status = session.openChosenLine(); status != ExitOk)
        return status;
    // This is a copy of the line as first opened; UseLine later reopens the session with other
    // settings, while the plan keeps these as the factory ones.
    const Line factory = session.line();

    ProductionLine::Plan plan;
    plan.profile = entries.writable;
    plan.firstStation = *opt.startStation;
    if (opt.count)
        plan.count = static_cast<int>(*opt.count);
    plan.factoryStation = session.station();
    plan.factoryLine = factory.settings;
    plan.restartCode = session.env().restartCode();
    plan.resolution = session.resolution();
    // A look that got no answer leaves its request overdue for one reply timeout, in which a reply
    // to the next could be taken for its late one: the looks are that far apart.
    const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(session.timingFor(std::nullopt).timeout);
    // The larger of the two wins: a plan of 200 ms with a reply timeout of 500 ms would look every
    // 500 ms.
    plan.pollMs = std::max(plan.pollMs, static_cast<int>(timeout.count()));
    // The log has to be open by now, because its configured modules are handed over here, and
    // alreadyLogged() later names a module found among them.
    ProductionLine production(plan, log.configured());
    // The log gets the file name without its folders: "lines/a.json" becomes "a.json". Without a
    // separator find_last_of gives npos, and adding 1 wraps it to 0, so the whole path is kept.
    const std::string profileName = path.substr(path.find_last_of("/\\") + 1);

    const Layout layout = modulesLayout();
    const auto out = session.output(layout);
    // What the operator was last told. tell() runs on every turn of the loop, and without these
    // two it would repeat its message at each poll.
    std::optional<ProductionLine::State> said;
    std::optional<std::uint16_t> saidLogged;
    const auto tell = [&] {
        const ProductionLine::State state = production.state();
        // This check comes before the return for an unchanged state, so a module already in the
        // log is announced even if the state stays the same.
        if (production.alreadyLogged() && production.alreadyLogged() != saidLogged)
            session.say("module %u is in the log already: not configured; replace it", *production.alreadyLogged());
        // Becomes empty again once no logged module is present, so the same module put back later
        // is announced anew.
        saidLogged = production.alreadyLogged();
        if (said == state)
            return;
        said = state;
        switch (state) {
        case ProductionLine::State::WaitingForModule:
            session.say("waiting for a module at station %d, %s", plan.factoryStation,
                        lineText(plan.factoryLine).c_str());
            break;
        case ProductionLine::State::Configuring:
            session.say("module %u: configuring as station %d", *production.hardwareId(), production.nextStation());
            break;
        case ProductionLine::State::WaitingForRemoval:
            // For a module already in the log the message above has asked for the replacement, and
            // nothing was done to it.
            if (!production.alreadyLogged())
                session.say("done: replace it with the next module");
            break;
        // Nothing is said here for these: a failure is worded in the Hold action together with its
        // fault, and Finished ends the loop.
        case ProductionLine::State::Confirming:
        case ProductionLine::State::Failed:
        case ProductionLine::State::Finished: break;
        }
    };

    int status = ExitOk;
    bool stopped = false; // by a stop signal
    // A break inside the switch leaves only the switch, so the loop is ended through the running
    // flag.
    for (bool running = true; running;) {
        tell();
        const ProductionLine::Action action = production.next();
        switch (action.kind) {
        case ProductionLine::Action::Kind::Send: {
            const Modbus::Transaction t = session.transact(action.request);
            // A stop and a failed port are both handled before take(), so neither is held against
            // the module as a failed answer.
            if (t.interrupted) {
                stopped = true;
                running = false;
                break;
            }
            if (session.portFailed()) {
                session.say("provision: the port failed");
                status = ExitPort;
                running = false;
                break;
            }
            production.take(outcomeOf(t));
            break;
        }
        case ProductionLine::Action::Kind::Wait:
            stopped = !session.env().pause(std::chrono::milliseconds(action.waitMs));
            running = !stopped;
            break;
        case ProductionLine::Action::Kind::UseLine: {
            // Only the settings change; the rest of the current line is carried over. The old line
            // is closed before the new one is opened.
            Line line = session.line();
            line.settings = action.line;
            session.closeLine();
            if (session.openLine(line) != ExitOk) {
                status = ExitPort;
                running = false;
            }
            break;
        }
        case ProductionLine::Action::Kind::Log: {
            const ProductionLine::LogRow& row = action.row;
            // A row with a fault belongs to a skipped module and carries the reason; a row without
            // one gets the log's own Configured text.
            Config::ProductionLog::Row line{session.env().localTime(), row.hardwareId, row.station, profileName,
                                            row.fault ? "skipped: " + faultText(*row.fault, production)
                                                      : Config::ProductionLog::Configured};
            if (log.isOpen()) {
                // The log is written before the output. If that fails, the break leaves the switch
                // and the module is not shown as done without a log entry.
                if (const std::string why = log.append(line); !why.empty()) {
                    session.say("provision: cannot write the log '%s': %s", opt.log->c_str(), why.c_str());
                    status = ExitFile;
                    running = false;
                    break;
                }
            }
            Record r;
            r.add("time", line.time);
            r.add("hardware-id", line.hardwareId);
            // A station of 0 or less means none was given and becomes null, which the table leaves
            // out.
            r.add("station", line.station > 0 ? Json(line.station) : Json());
            r.add("result", line.result);
            out->add(r);
            break;
        }
        case ProductionLine::Action::Kind::Hold:
            // Finished is tested first because the lines below dereference the hardware id and the
            // fault, which belong to a failed module.
            if (production.state() == ProductionLine::State::Finished) {
                running = false;
                break;
            }
            session.say("module %u: %s", *production.hardwareId(), faultText(*production.fault(), production).c_str());
            // At the end of input nobody can decide, so the run ends with the module neither
            // retried nor skipped.
            if (const auto answer = askRetryOrSkip(session); !answer) {
                status = ExitDevice;
                running = false;
            } else if (*answer == 'r') {
                production.retry();
            } else {
                production.skip();
            }
            break;
        }
    }
    out->finish();
    if (stopped)
        session.say("provision: stopped; %d module%s configured", production.configured(),
                    production.configured() == 1 ? "" : "s");
    // Without a count the line runs until it is stopped: that is its end.
    return stopped && opt.count ? session.stopStatus() : status;
}

} // namespace Cli
