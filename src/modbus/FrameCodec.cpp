#include "modbus/FrameCodec.h"

#include <algorithm>

void GetCRC(const ByteArray& Data, std::int16_t Nums, std::uint8_t& crcL, std::uint8_t& crcH)
{
    std::uint32_t crc = 0xFFFF;
    const std::size_t count = Nums > 0 ? std::min<std::size_t>(static_cast<std::size_t>(Nums), Data.size()) : 0;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= Data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    crcL = static_cast<std::uint8_t>(crc % 256);
    crcH = static_cast<std::uint8_t>(crc / 256);
}

void appendCrc(ByteArray& frame)
{
    std::uint8_t crcL = 0, crcH = 0;
    GetCRC(frame, static_cast<std::int16_t>(frame.size()), crcL, crcH);
    frame.push_back(crcL);
    frame.push_back(crcH);
}

bool CheckCRC(const ByteArray& Data, std::int16_t Nums)
{
    if (Nums < 3 || static_cast<std::size_t>(Nums) > Data.size())
        return false;
    std::uint8_t crcL = 0, crcH = 0;
    GetCRC(Data, static_cast<std::int16_t>(Nums - 2), crcL, crcH);
    return crcL == Data[static_cast<std::size_t>(Nums - 2)] && crcH == Data[static_cast<std::size_t>(Nums - 1)];
}

std::string GetHEXString(const ByteArray& bData)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bData.size() * 3);
    for (std::uint8_t byte : bData) {
        if (!text.empty())
            text += ' ';
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

namespace {

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::optional<std::uint8_t> parseHexByte(std::string_view token)
{
    if (token.empty())
        return std::nullopt;
    unsigned value = 0;
    for (char c : token) {
        const int digit = hexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
        if (value > 0xFF)
            return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

} // namespace

std::optional<ByteArray> GetByteArrForHexString(std::string_view inHexString, std::string_view Delimiter)
{
    const auto first = inHexString.find_first_not_of(' ');
    if (first == std::string_view::npos || Delimiter.empty())
        return std::nullopt;
    std::string_view rest = inHexString.substr(first, inHexString.find_last_not_of(' ') - first + 1);

    ByteArray bytes;
    while (true) {
        const auto cut = rest.find(Delimiter);
        const auto byte = parseHexByte(rest.substr(0, cut));
        if (!byte)
            return std::nullopt;
        bytes.push_back(*byte);
        if (cut == std::string_view::npos)
            return bytes;
        rest.remove_prefix(cut + Delimiter.size());
    }
}
