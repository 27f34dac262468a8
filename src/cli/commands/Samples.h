#pragma once

#include "cli/Output.h"
#include "cli/Session.h"
#include "cli/Values.h"

#include <optional>
#include <string>
#include <vector>

// Rows of values read together, as watch and get --stations print them: the time and the station
// where a row has them, then a column per parameter; and the sensor errors among the values.
namespace Cli {

struct SampleColumns {
    bool time = false;
    bool station = false; // with it, an error column tells why a station's values did not all come
    std::vector<Device::Parameter> parameters;
};

struct SampleRow {
    std::string time; // ISO 8601 with the offset, for a row with a time
    int station = 0;
    std::vector<ReadValue> values; // those read
    std::string problem;           // empty when every value came
};

Layout SamplesLayout(const SampleColumns& columns);
// A value that did not come is null, and "-" in a table.
Record SampleRecord(const SampleColumns& columns, const SampleRow& row, Wording wording);

// Reads the parameters at the session's station into a row; false when some could not be read,
// which the row's problem then says.
bool ReadSampleRow(Session& session, const std::vector<Device::Parameter>& parameters, SampleRow& row);

// The names of the values that are the module's sensor-error code, in their order.
std::vector<std::string> SensorErrors(const std::vector<ReadValue>& values);
// Says that the values named read the sensor-error code, which the window shows as "错误":
// "ch3.temperature reads the module's sensor-error code: check the sensor and its wiring", after
// "station 2: " for one of several stations.
void SaySensorErrors(Session& session, const std::vector<std::string>& names, std::optional<int> station);

} // namespace Cli
