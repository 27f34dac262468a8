/*
 * Gives each line its label, empty for an index out of range, and its number of decimals, which is
 * 2 just for channels read in hundredths.
 */
#include "recorder/Sample.h"

namespace Recorder {

std::string_view LineName(int line)
{
    static constexpr std::array<std::string_view, LineCount> Names = {"CH1", "CH2", "CH3", "CH4", "模块"};
    return line >= 0 && line < LineCount ? Names[static_cast<std::size_t>(line)] : std::string_view{};
}

int Decimals(const Sample& sample, int line)
{
    return line != ModuleLine && sample.resolution == Device::ChannelResolution::Hundredths ? 2 : 1;
}

} // namespace Recorder
