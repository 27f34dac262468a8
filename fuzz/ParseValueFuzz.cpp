// A value typed by a user, for every parameter: a value comes with no error and an error with no
// value; a read-only parameter takes none; a value taken, shown as the window shows it and typed
// again, is the same value.

#include "device/RegisterMap.h"
#include "fuzz/FuzzCheck.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace Device;

// The reading a register holding `raw` gives, for the parameter's encoding.
Reading readingOf(const Parameter& p, std::uint16_t raw)
{
    switch (p.row->encoding) {
    case Encoding::SignedTenths:
    case Encoding::AllChannelsOffset: return {Reading::Status::Value, static_cast<std::int16_t>(raw)};
    default: return {Reading::Status::Value, raw};
    }
}

void checkParse(const Parameter& p, std::string_view text)
{
    const ParsedValue parsed = ParseValue(p, text);
    FUZZ_CHECK(parsed.value.has_value() == parsed.error.empty());
    if (!parsed.value)
        return;
    FUZZ_CHECK(p.row->writable);
    switch (p.row->encoding) {
    case Encoding::ListCode:
    case Encoding::InputTypeCode: FUZZ_CHECK(ListPosition(*p.row, *parsed.value).has_value()); break;
    case Encoding::StationAddress: FUZZ_CHECK(*parsed.value >= 1 && *parsed.value <= 247); break;
    case Encoding::AllChannelsOffset:
        FUZZ_CHECK(static_cast<std::int16_t>(*parsed.value) >= -128 && static_cast<std::int16_t>(*parsed.value) <= 127);
        break;
    default: break;
    }
    const std::string shown = FormatReading(p, readingOf(p, *parsed.value));
    const ParsedValue again = ParseValue(p, shown);
    FUZZ_CHECK(again.value == parsed.value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 256)
        return 0;
    static const std::vector<Parameter> parameters = [] {
        std::vector<Parameter> all;
        for (const Register& row : Registers())
            for (int i = 0; i < (row.family == Family::Module ? 1 : InstanceCount); ++i)
                all.push_back({&row, i});
        return all;
    }();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const Parameter& p : parameters)
        checkParse(p, text);
    return 0;
}
