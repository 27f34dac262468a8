// mv48t restart and mv48t reset-comm: the module's two commands, each a write of its code.

#include "cli/commands/Commands.h"

namespace Cli {

namespace {

// The table line ends with the record's "done" text, which the CSV members leave out: those hold
// the name and the code alone.
Layout doneLayout()
{
    Layout layout;
    layout.json = Layout::JsonShape::Lines;
    layout.csv = {Member("name"), Member("code")};
    layout.table = [](const Record& r) { return Padded(r.text("name"), 20) + r.text("code") + "  " + r.text("done"); };
    return layout;
}

// Both commands come through here and differ only in the field and its code. The row is built
// after the write has succeeded, so a line that does not open returns its own status and a failed
// write ExitDevice, each without a row.
int runCommand(Session& session, std::string_view field, std::uint16_t code)
{
    if (const int status = session.openChosenLine(); status != ExitOk)
        return status;
    const Device::Parameter p = Device::Param(field);
    if (session.options().station == 0)
        session.say("station 0: every module on the line acts on this command");
    if (!session.write({p, code})) {
        // An interrupted write may already have gone out: "nothing sent" is reported only when no
        // request was left unanswered.
        if (session.interrupted())
            session.reportStop(session.sentUnanswered() ? "" : "nothing sent");
        return ExitDevice;
    }
    Record r;
    r.add("name", p.name());
    r.add("code", code, WrittenText(p, code));
    r.add("done", true, "done");
    const Layout layout = doneLayout();
    const auto out = session.output(layout);
    out->add(r);
    out->finish();
    return ExitOk;
}

// A code among the options goes before the one the environment holds.
std::uint16_t codeOf(const Session& session, std::uint16_t saved)
{
    const std::optional<unsigned>& given = session.options().code;
    return given ? static_cast<std::uint16_t>(*given) : saved;
}

} // namespace

int RunRestart(Session& session)
{
    return runCommand(session, "restart", codeOf(session, session.env().restartCode()));
}

int RunResetComm(Session& session)
{
    const int status = runCommand(session, "reset-comm", codeOf(session, session.env().resetCode()));
    // Said only on success, because after a failed write the module may still be at its old line
    // settings.
    if (status == ExitOk)
        session.say("the module now answers at 9600 bit/s, 8 N 1, station 1");
    return status;
}

} // namespace Cli
