// mv48t set NAME=VALUE...: writes parameters in the window's units and texts, each checked
// against what the module takes before the port opens, and reads them back with --verify.

#include "cli/commands/Commands.h"

namespace Cli {

namespace {

Layout writesLayout()
{
    Layout layout;
    layout.json = Layout::JsonShape::Lines;
    layout.csv = {Member("name"), Member("text"), Member("code"), Member("verified")};
    layout.table = [](const Record& r) {
        return Padded(r.text("name"), 20) + r.text("value") + "  " + r.text("verified");
    };
    return layout;
}

// A value that cannot be read back is never called verified, nor a failure for it: its JSON is
// null, for a write checked true, else false.
Record writeRecord(const Assignment& a, bool unreadable, bool verified, Wording wording)
{
    const std::string text = WrittenText(a.parameter, a.value);
    const std::string shown = WrittenText(a.parameter, a.value, wording);
    const std::string unit = UnitText(a.parameter.row->unit, wording);
    const std::string_view word = Device::ListWord(a.parameter, {Device::Reading::Status::Value, a.value});
    Record r;
    r.add("name", a.parameter.name());
    r.add("value", NumberOrText(text), unit.empty() ? shown : shown + " " + unit);
    r.add("text", text);
    if (!word.empty())
        r.add("word", std::string(word));
    r.add("code", a.value);
    if (unreadable)
        r.add("verified", nullptr, "written (cannot be read back)");
    else
        r.add("verified", verified, verified ? "written, verified" : "written");
    return r;
}

} // namespace

int RunSet(Session& session)
{
    const Options& opt = session.options();
    std::vector<Assignment> assignments;
    for (const std::string& text : opt.arguments) {
        std::string error;
        const auto a = ParseAssignment(text, error);
        if (!a) {
            session.say("set: %s", error.c_str());
            return ExitUsage;
        }
        assignments.push_back(*a);
    }
    if (opt.station == 0 && opt.verify) {
        session.say("set: --verify reads back, which station 0 cannot");
        return ExitUsage;
    }
    if (const int status = session.openChosenLine(); status != ExitOk)
        return status;

    if (opt.station == 0)
        session.say("station 0: every module on the line acts on these writes");
    bool verified = opt.verify;
    std::vector<Assignment> written;
    std::vector<bool> unreadable; // with --verify, the values that cannot be read back
    const bool ok = session.writeEach("set", assignments, [&](std::size_t i) {
        const Assignment& a = assignments[i];
        if (const std::string note = RoundingNote(a, opt.arguments[i]); !note.empty())
            session.say("set: %s", note.c_str());
        written.push_back(a);
        if (!opt.verify) {
            unreadable.push_back(false);
            return;
        }
        // At once, before a later write of the same register (channels.offset) changes it.
        const Session::Check check = session.verify(a);
        unreadable.push_back(check == Session::Check::Unreadable);
        if (check == Session::Check::Failed)
            verified = false;
    }) == assignments.size();
    verified = verified && ok;
    const Layout layout = writesLayout();
    const auto out = session.output(layout);
    for (std::size_t i = 0; i < written.size(); ++i)
        out->add(writeRecord(written[i], unreadable[i], verified && !unreadable[i], session.wording()));
    out->finish();
    if (session.interrupted()) {
        std::vector<std::string> unwritten;
        for (std::size_t i = written.size() + (session.sentUnanswered() ? 1 : 0); i < assignments.size(); ++i)
            unwritten.push_back(assignments[i].parameter.name());
        session.reportStop(session.unwrittenText(unwritten));
    }
    session.noteRestart(written);
    return ok && (!opt.verify || verified) ? ExitOk : ExitDevice;
}

} // namespace Cli
