// mv48t apply FILE: writes the values of a profile that differ from the module's.

#include "cli/Profile.h"
#include "cli/commands/Commands.h"
#include "cli/commands/ProfileFile.h"

#include <algorithm>
#include <map>

namespace Cli {

namespace {

Layout changesLayout()
{
    Layout layout;
    layout.json = Layout::JsonShape::Keyed;
    layout.wrapper = "changed";
    layout.key = "name";
    layout.csv = {Member("name"), Member("from"), Member("to"), Member("code")};
    layout.table = [](const Record& r) { return Padded(r.text("name"), 20) + r.text("from") + " -> " + r.text("to"); };
    return layout;
}

Record changeRecord(const Assignment& a, const std::string& from)
{
    const std::string to = WrittenText(a.parameter, a.value);
    const std::string unit(a.parameter.row->unit);
    Record r;
    r.add("name", a.parameter.name());
    r.add("from", from.empty() ? Json() : NumberOrText(from), from);
    r.add("to", NumberOrText(to), unit.empty() ? to : to + " " + unit);
    r.add("code", a.value);
    return r;
}

// Swallows the change records of each module: with several, the summary tells.
class NoOutput final : public Output {
public:
    void add(const Record&) override {}
};

// How the profile went onto one module.
struct Outcome {
    bool ok = true;
    std::size_t written = 0;
    std::string why;      // of a failure: "no module answered", "ch1.type reads back otherwise"
    bool refused = false; // a code of the profile that this module is not given: nothing written
};

// Why a code outside the register map (a profile's null value) is not written to a module that
// holds `current`: it goes to one that holds it already, and elsewhere with --force, but never a
// station or line code at which the module could not be reached. Empty when it is written.
std::string refusalOf(const Assignment& a, const ReadValue* current, bool force)
{
    switch (VerdictOnCode(a, current)) {
    case CodeVerdict::Written: return {};
    case CodeVerdict::OnlyWhenForced:
        return force ? std::string() : CodeOutsideMap(a.parameter, a.value) + "; --force writes it as it stands";
    case CodeVerdict::Never:
        return CodeOutsideMap(a.parameter, a.value) + "; the module could not be reached after it restarts";
    }
    return {};
}

// Writes to the module at the session's station what differs of the assignments (all of them
// with --all), and verifies them when asked. With `listChanges` the changes are the output, and
// the settings left as they are (skippedLine) are said; otherwise a summary tells.
Outcome applyToModule(Session& session, const std::vector<Assignment>& assignments, bool verify,
                      const std::vector<std::string>& skippedLine, bool listChanges)
{
    const Options& opt = session.options();
    Outcome outcome;
    // What the module holds now, for the writes that change something and for the report.
    std::vector<Device::Parameter> readable;
    for (const Assignment& a : assignments)
        if (a.parameter.row->readable)
            readable.push_back(a.parameter);
    std::vector<ReadValue> samples;
    if (!session.read(readable, samples, true)) {
        if (session.interrupted())
            session.reportStop("nothing written");
        return {false, 0, session.noModule() ? "no module answered" : "its values could not be read"};
    }
    std::map<std::string, ReadValue> current;
    for (const ReadValue& s : samples)
        current[s.parameter.name()] = s;
    const auto holdsAlready = [&](const Assignment& a) {
        const auto it = current.find(a.parameter.name());
        return it != current.end() && SameValue(a.parameter, it->second.reading, a.value);
    };
    std::vector<Assignment> changesToMake;
    for (const Assignment& a : assignments)
        if (opt.all || !holdsAlready(a))
            changesToMake.push_back(a);
    for (const Assignment& a : changesToMake) {
        const auto it = current.find(a.parameter.name());
        if (const std::string why = refusalOf(a, it != current.end() ? &it->second : nullptr, opt.force);
            !why.empty()) {
            if (listChanges)
                session.say("apply: %s; nothing written", why.c_str());
            return {false, 0, why, true};
        }
    }

    const Layout layout = changesLayout();
    const std::unique_ptr<Output> changes = listChanges ? session.output(layout)
                                                        : std::unique_ptr<Output>(std::make_unique<NoOutput>());
    std::vector<Assignment> written;
    const std::size_t answered = session.writeEach("apply", changesToMake, [&](std::size_t i) {
        const Assignment& a = changesToMake[i];
        written.push_back(a);
        const auto it = current.find(a.parameter.name());
        changes->add(changeRecord(a, it != current.end() ? ValueText(it->second) : std::string()));
    });
    if (answered < changesToMake.size())
        outcome = {false, answered, "write " + changesToMake[answered].parameter.name() + " failed"};
    changes->finish();
    outcome.written = written.size();
    if (listChanges && outcome.ok && written.empty())
        session.say("apply: the module already holds the profile's values");
    if (listChanges && !skippedLine.empty())
        session.say("apply: %s left as they are (--line writes them)", Listed(skippedLine).c_str());
    session.noteRestart(written);
    if (outcome.ok && verify && !session.verify(written))
        outcome = {false, written.size(), "a value read back differs or could not be read"};
    if (session.interrupted()) {
        // The writes stopped at the first one not made: every change after those written is left.
        std::vector<std::string> unwritten;
        for (std::size_t i = written.size(); i < changesToMake.size(); ++i)
            if (changesToMake[i].parameter.name() != session.sentUnanswered())
                unwritten.push_back(changesToMake[i].parameter.name());
        session.reportStop(session.unwrittenText(unwritten));
        outcome.ok = false;
        outcome.why = "interrupted";
        if (const auto& sent = session.sentUnanswered())
            outcome.why += "; " + *sent + " sent, its answer not awaited";
    }
    return outcome;
}

Layout stationsLayout()
{
    Layout layout;
    layout.json = Layout::JsonShape::Array;
    layout.wrapper = "stations";
    layout.csv = {Member("station"), Member("result"), Member("written"), Member("why")};
    layout.table = [](const Record& r) {
        const std::string why = r.text("why");
        return "station " + Padded(r.text("station"), 4) + r.text("result") + ", " + r.text("written") + " written"
             + (why.empty() ? "" : ": " + why);
    };
    return layout;
}

// The profile onto each module of --stations in turn, each verified; one that fails does not
// stop the others, and the summary names each.
int applyToStations(Session& session, const std::vector<Assignment>& assignments)
{
    const Options& opt = session.options();
    const Layout layout = stationsLayout();
    const auto out = session.output(layout);
    std::vector<std::string> failed;
    std::vector<std::string> took;
    for (const int station : opt.stations) {
        if (session.interrupted())
            break;
        session.useStation(station);
        session.progress("apply: station " + std::to_string(station));
        const Outcome outcome = applyToModule(session, assignments, true, {}, false);
        // A station the stop left before any write went to it was not tried; one that a write
        // reached tells what it took.
        if (session.interrupted() && outcome.written == 0 && !session.sentUnanswered())
            break;
        Record r;
        r.add("station", station);
        r.add("result", outcome.ok ? "applied" : "failed");
        r.add("written", static_cast<std::uint64_t>(outcome.written));
        r.add("why", outcome.why.empty() ? Json() : Json(outcome.why));
        out->add(r);
        (outcome.ok ? took : failed).push_back(std::to_string(station));
        if (session.portFailed())
            break;
    }
    out->finish();
    std::vector<std::string> untried;
    for (const int station : opt.stations) {
        const std::string name = std::to_string(station);
        if (std::find(took.begin(), took.end(), name) == took.end()
            && std::find(failed.begin(), failed.end(), name) == failed.end())
            untried.push_back(name);
    }
    if (!untried.empty())
        session.say("apply: stations %s not tried", Listed(untried).c_str());
    if (!failed.empty())
        session.say("apply: the profile is on %s%s; station%s %s failed",
                    took.empty()       ? "no station"
                    : took.size() == 1 ? "station "
                                       : "stations ",
                    Listed(took).c_str(), failed.size() == 1 ? "" : "s", Listed(failed).c_str());
    return failed.empty() && untried.empty() ? ExitOk : ExitDevice;
}

} // namespace

int RunApply(Session& session)
{
    const Options& opt = session.options();
    const std::string& path = opt.arguments.front();
    ProfileEntries entries;
    if (const int status = ReadProfile(session, path, entries); status != ExitOk)
        return status;
    // The line settings and the station last: the module keeps answering at the old ones until
    // it restarts, so the order among the writes does not matter to the link, but a reader of
    // the output sees them apart.
    std::vector<Assignment> assignments;
    std::vector<Assignment> later;
    std::vector<std::string> skippedLine;
    for (const Assignment& a : entries.writable) {
        if (!Device::TakesEffectAtRestart(*a.parameter.row))
            assignments.push_back(a);
        else if (opt.line)
            later.push_back(a);
        else
            skippedLine.push_back(a.parameter.name());
    }
    assignments.insert(assignments.end(), later.begin(), later.end());
    if (const int status = session.openChosenLine(); status != ExitOk)
        return status;
    if (opt.stations.empty()) {
        const Outcome outcome = applyToModule(session, assignments, opt.verify, skippedLine, true);
        return outcome.ok ? ExitOk : outcome.refused ? ExitUsage : ExitDevice;
    }
    if (!skippedLine.empty())
        session.say("apply: %s left as they are (--line writes them)", Listed(skippedLine).c_str());
    return applyToStations(session, assignments);
}

} // namespace Cli
