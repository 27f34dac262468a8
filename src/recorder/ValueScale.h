#pragma once

namespace Recorder {

// A value axis on round numbers: its step is 1, 2 or 5 times a power of ten, chosen for about
// `ticks` ticks over the values, and it runs from the step at or below the lowest value to the
// step at or above the highest.
struct ValueScale {
    double low = 0;
    double high = 1;
    int ticks = 2; // from low to high, both ends counted

    bool operator==(const ValueScale&) const = default;
};

ValueScale RoundValueScale(double low, double high, int ticks);

} // namespace Recorder
