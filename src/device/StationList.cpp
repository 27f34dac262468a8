#include "device/StationList.h"

#include "core/WholeNumber.h"
#include "device/RegisterMap.h"

#include <algorithm>

namespace Device {

namespace {

std::optional<int> station(std::string_view text)
{
    const auto value = ParseWholeNumber(text);
    if (!value || *value < 1 || *value > 247)
        return std::nullopt;
    return static_cast<int>(*value);
}

} // namespace

std::optional<std::vector<int>> ParseStationList(std::string_view text)
{
    std::vector<int> stations;
    while (true) {
        const std::string_view item = text.substr(0, text.find(','));
        const std::size_t dash = item.find('-');
        const auto first = station(item.substr(0, dash));
        const auto last = dash == std::string_view::npos ? first : station(item.substr(dash + 1));
        if (!first || !last || *last < *first)
            return std::nullopt;
        for (int s = *first; s <= *last; ++s)
            stations.push_back(s);
        if (item.size() == text.size())
            break;
        text.remove_prefix(item.size() + 1);
    }
    std::sort(stations.begin(), stations.end());
    stations.erase(std::unique(stations.begin(), stations.end()), stations.end());
    return stations;
}

} // namespace Device
