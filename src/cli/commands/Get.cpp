// mv48t get NAME...: reads parameters and groups by the register map's names.

#include "cli/commands/Commands.h"

#include <algorithm>

namespace Cli {

namespace {

using Device::Parameter;

Layout readingsLayout()
{
    Layout layout;
    layout.json = Layout::JsonShape::Keyed;
    layout.key = "name";
    layout.csv = {Member("name"), Member("value", "text"), Member("unit"), Member("code")};
    layout.table = [](const Record& r) { return Padded(r.text("name"), 20) + r.text("value"); };
    return layout;
}

Record readingRecord(const ReadValue& s, Wording wording)
{
    Record r;
    r.add("name", s.parameter.name());
    r.add("value", JsonValue(s), ValueWithUnit(s, wording));
    r.add("text", ValueText(s));
    if (!WordOf(s).empty())
        r.add("word", std::string(WordOf(s)));
    r.add("code", CodeOf(s));
    if (!UnitOf(s).empty())
        r.add("unit", std::string(UnitOf(s)));
    return r;
}

} // namespace

int RunGet(Session& session)
{
    std::vector<Parameter> parameters;
    for (const std::string& name : session.options().arguments) {
        const std::vector<Parameter> expanded = Expand(name);
        if (expanded.empty()) {
            session.say("get: unknown name '%s'%s (see mv48t get --help)", name.c_str(),
                        DidYouMean(name, ReadableNames()).c_str());
            return ExitUsage;
        }
        for (const Parameter& p : expanded) {
            if (!p.row->readable) {
                session.say("get: %s can only be written", p.name().c_str());
                return ExitUsage;
            }
            if (std::find(parameters.begin(), parameters.end(), p) == parameters.end())
                parameters.push_back(p);
        }
    }
    if (const int status = session.openChosenLine(); status != ExitOk)
        return status;

    std::vector<ReadValue> samples;
    const bool ok = session.read(parameters, samples, true);
    const Layout layout = readingsLayout();
    const auto out = session.output(layout);
    for (const ReadValue& s : samples)
        out->add(readingRecord(s, session.wording()));
    out->finish();
    if (session.interrupted()) {
        std::vector<std::string> unread;
        for (const Parameter& p : parameters)
            if (std::none_of(samples.begin(), samples.end(), [&](const ReadValue& s) { return s.parameter == p; }))
                unread.push_back(p.name());
        session.reportStop("not read: " + Listed(unread));
    }
    return ok ? ExitOk : ExitDevice;
}

} // namespace Cli
