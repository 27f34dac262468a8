#pragma once

#include "core/ByteArray.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Conversions between a Modbus RTU frame as bytes and as spaced hexadecimal text, and its CRC.

// CRC-16/MODBUS (initial 0xFFFF, reflected polynomial 0xA001) of the first Nums bytes of Data.
// Nums of 0 or less gives FF FF; a Nums beyond the array covers the whole array.
void GetCRC(const ByteArray& Data, std::int16_t Nums, std::uint8_t& crcL, std::uint8_t& crcH);

// Lengthens the frame by its CRC over all its bytes, low byte first: the request as it goes on the line.
void appendCrc(ByteArray& frame);

// True when the Nums-byte frame in Data ends with its CRC, low byte first. False below 3 bytes.
bool CheckCRC(const ByteArray& Data, std::int16_t Nums);

// Every byte as two upper-case hex digits, separated by single spaces; empty for no bytes.
std::string GetHEXString(const ByteArray& bData);

// The bytes of a request text such as " 01 03 a8 ": leading and trailing spaces are dropped and the
// rest split at each Delimiter. nullopt when the text is empty or all spaces, or a token is empty,
// holds a non-hex character, or exceeds FF: no frame can be built from such a text.
[[nodiscard]] std::optional<ByteArray> GetByteArrForHexString(std::string_view inHexString,
                                                              std::string_view Delimiter = " ");
