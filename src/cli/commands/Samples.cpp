/*
 * Turns values read together into rows that a table, CSV and JSON lines can share. A SampleColumns
 * fixes the shape: the layout and every record must be made from the same one, since the layout
 * finds a record's cells by the names the record was given. A row is filled by reading at the
 * session's current station, then made into a record in which a missing value still has its cell.
 * Sensor errors are picked out of the same values and said as messages, apart from the rows.
 */
#include "cli/commands/Samples.h"

#include <algorithm>

namespace Cli {

namespace {

// 23 is the length of a time such as "2026-03-01 14:05:09.250", the same 23 characters that
// SampleRecord cuts. Header and rows must use the same widths to stay aligned.
constexpr std::size_t TimeWidth = 23;
constexpr std::size_t StationWidth = 7;
constexpr std::size_t ValueWidth = 19;

std::string trimmed(std::string line)
{
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

} // namespace

Layout SamplesLayout(const SampleColumns& columns)
{
    Layout layout;
    layout.json = Layout::JsonShape::Lines;
    std::string header;
    if (columns.time) {
        layout.csv.push_back(Member("time"));
        header += Padded("time", TimeWidth);
    }
    if (columns.station) {
        layout.csv.push_back(Member("station"));
        header += Padded("station", StationWidth);
    }
    for (const Device::Parameter& p : columns.parameters) {
        layout.csv.push_back(Member(p.name()));
        header += Padded(p.name(), ValueWidth);
    }
    // Last in the row and not padded in the table, so a text of any length moves no other column.
    if (columns.station)
        layout.csv.push_back(Member("error"));
    layout.tableHeader = trimmed(header);
    // The columns are captured by copy: the function is called after SamplesLayout has returned,
    // when the caller's object may be gone.
    layout.table = [columns](const Record& r) {
        std::string line;
        if (columns.time)
            line += Padded(r.text("time"), TimeWidth);
        if (columns.station)
            line += Padded(r.text("station"), StationWidth);
        for (const Device::Parameter& p : columns.parameters)
            line += Padded(r.text(p.name()), ValueWidth);
        if (columns.station)
            line += r.text("error");
        return trimmed(line);
    };
    return layout;
}

Record SampleRecord(const SampleColumns& columns, const SampleRow& row, Wording wording)
{
    Record r;
    if (columns.time) {
        // ISO 8601 for programs, "2026-03-01 14:05:09.250" of the same moment for people.
        std::string local = row.time.substr(0, 23);
        // "2026-03-01T14:05:09.250+01:00" has lost its offset in the cut to 23 characters; index
        // 10 is the T, replaced by a space. The size check keeps an empty or short time from being
        // written past its end.
        if (local.size() > 10)
            local[10] = ' ';
        r.add("time", row.time, local);
    }
    if (columns.station)
        r.add("station", row.station);
    for (const Device::Parameter& p : columns.parameters) {
        // Looked up by parameter and not by position: the row holds only the values that were
        // read, so a missing one must not shift those after it into the wrong column.
        const auto s = std::find_if(row.values.begin(), row.values.end(),
                                    [&](const ReadValue& v) { return v.parameter == p; });
        if (s == row.values.end())
            r.add(p.name(), nullptr, "-");
        else
            r.add(p.name(), JsonValue(*s), ValueWithUnit(*s, wording));
    }
    if (columns.station)
        r.add("error", row.problem.empty() ? Json() : Json(row.problem));
    return r;
}

bool ReadSampleRow(Session& session, const std::vector<Device::Parameter>& parameters, SampleRow& row)
{
    row.station = session.station();
    const bool ok = session.read(parameters, row.values);
    // Asked before the general failure, so that a silent module gets the more exact reason. On
    // success the problem is left as the caller passed it, which is empty for a fresh row.
    if (session.noModule())
        row.problem = "no reply";
    else if (!ok)
        row.problem = "not every value read";
    return ok;
}

std::vector<std::string> SensorErrors(const std::vector<ReadValue>& values)
{
    std::vector<std::string> names;
    for (const ReadValue& s : values)
        if (s.reading.status == Device::Reading::Status::SensorError)
            names.push_back(s.parameter.name());
    return names;
}

void SaySensorErrors(Session& session, const std::vector<std::string>& names, std::optional<int> station)
{
    // An empty list says nothing, so callers can pass their result unchecked.
    if (names.empty())
        return;
    const std::string where = station ? "station " + std::to_string(*station) + ": " : std::string();
    session.say("%s: %s%s %s the module's sensor-error code: check the sensor and its wiring",
                std::string(CommandName(session.options().command)).c_str(), where.c_str(), Listed(names).c_str(),
                names.size() > 1 ? "read" : "reads");
}

} // namespace Cli
