// mv48t get NAME...: reads parameters and groups by the register map's names, from one station
// or, with --stations, from each of several.

#include "cli/commands/Commands.h"
#include "cli/commands/Samples.h"

#include <algorithm>

namespace Cli {

namespace {

using Device::Parameter;

// The JSON is keyed by parameter name. The table prints the display form of "value", unit
// included, while the CSV value column draws on "text" and leaves the unit to a column of its own.
Layout readingsLayout()
{
    Layout layout;
    layout.json = Layout::JsonShape::Keyed;
    layout.key = "name";
    layout.csv = {Member("name"), Member("value", "text"), Member("unit"), Member("code")};
    layout.table = [](const Record& r) { return Padded(r.text("name"), 20) + r.text("value"); };
    return layout;
}

// "word" and "unit" are added only when they are not empty, so code that uses the record must
// expect either to be absent.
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

// The same parameters from each station of --stations, one row each.
int getAtStations(Session& session, const std::vector<Parameter>& parameters)
{
    const SampleColumns columns{false, true, parameters};
    Layout layout = SamplesLayout(columns);
    layout.json = Layout::JsonShape::Array;
    layout.wrapper = "stations";
    const auto out = session.output(layout);
    bool ok = true;
    bool sensorError = false;
    std::vector<std::string> unread;
    for (const int station : session.options().stations) {
        // After a stop the loop goes on without using the line, just to gather the remaining
        // stations for the closing report.
        if (session.interrupted()) {
            unread.push_back(std::to_string(station));
            continue;
        }
        session.useStation(station);
        SampleRow row;
        // The read stands left of && so that it runs even after an earlier station failed; the
        // other way round, one failure would skip the reads of all later stations.
        ok = ReadSampleRow(session, parameters, row) && ok;
        // A station cut off before its first value counts as unread; one that already gave some
        // values still gets its row.
        if (session.interrupted() && row.values.empty()) {
            unread.push_back(std::to_string(station));
            continue;
        }
        const std::vector<std::string> errors = SensorErrors(row.values);
        SaySensorErrors(session, errors, station);
        sensorError = sensorError || !errors.empty();
        out->add(SampleRecord(columns, row, session.wording()));
    }
    out->finish();
    if (session.interrupted())
        session.reportStop(unread.empty() ? std::string() : "not read: station " + Listed(unread));
    // A failed read outranks a sensor error: if station 2 fails and station 3 reports a sensor
    // error, the status is ExitDevice.
    return !ok ? ExitDevice : sensorError ? ExitSensor : ExitOk;
}

} // namespace

// Resolves the names before the line is opened, so a wrong name ends the command without touching
// the port. With --stations the work passes to getAtStations, which has its own layout and status.
int RunGet(Session& session)
{
    std::string error;
    const auto chosen = ReadableParameters(session.options().arguments, error);
    if (!chosen) {
        session.say("get: %s", error.c_str());
        return ExitUsage;
    }
    const std::vector<Parameter>& parameters = *chosen;
    if (const int status = session.openChosenLine(); status != ExitOk)
        return status;
    if (!session.options().stations.empty())
        return getAtStations(session, parameters);

    std::vector<ReadValue> samples;
    // A failed read does not return here: ok is kept for the final status, and the samples that
    // did arrive are still written out.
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
    const std::vector<std::string> errors = SensorErrors(samples);
    SaySensorErrors(session, errors, std::nullopt);
    return !ok ? ExitDevice : errors.empty() ? ExitOk : ExitSensor;
}

} // namespace Cli
