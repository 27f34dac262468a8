#include "modbus/Mbap.h"
#include "modbus/FrameCodec.h"
#include "tests/support/Frames.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace Modbus;

namespace {

ByteArray hex(const char* text) { return GetByteArrForHexString(text).value(); }

} // namespace

// The published pair of an RTU frame and its Modbus TCP form (read three registers from 0x6B at
// station 0x11, and its answer), with the RTU CRCs as given there.
TEST(Mbap, PublishedPairOfRtuAndTcpFrames)
{
    EXPECT_EQ(aduOfRtu(hex("11 03 00 6B 00 03 76 87"), 0x0001), hex("00 01 00 00 00 06 11 03 00 6B 00 03"));
    EXPECT_EQ(rtuOfAdu(hex("00 01 00 00 00 09 11 03 06 AE 41 56 52 43 40")), hex("11 03 06 AE 41 56 52 43 40 49 AD"));
}

TEST(Mbap, AduOfRtuFrame)
{
    const struct {
        const char* rtu; // without CRC
        std::uint16_t transaction;
        std::optional<const char*> adu;
        // clang-format off
    } cases[] = {
        {"01 03 00 1E 00 01",    0x0000, "00 00 00 00 00 06 01 03 00 1E 00 01"},
        {"01 03 00 1E 00 01",    0xABCD, "AB CD 00 00 00 06 01 03 00 1E 00 01"},
        {"00 06 02 F8 FF F1",    0x0102, "01 02 00 00 00 06 00 06 02 F8 FF F1"},
        {"01 10 00 DC 00 02 04 00 10 00 11", 7, "00 07 00 00 00 0B 01 10 00 DC 00 02 04 00 10 00 11"},
        {"01 83",                0x0001, "00 01 00 00 00 02 01 83"},
        {"01",                   0x0001, std::nullopt}, // no function code
    };
    // clang-format on
    for (const auto& c : cases) {
        const std::optional<ByteArray> adu = aduOfRtu(WithCrc(c.rtu), c.transaction);
        if (c.adu)
            EXPECT_EQ(adu, hex(*c.adu)) << c.rtu;
        else
            EXPECT_EQ(adu, std::nullopt) << c.rtu;
    }

    // An ADU holds at most 253 bytes of PDU: an RTU frame of 256 bytes.
    ByteArray longest(254, 0x11);
    appendCrc(longest);
    EXPECT_EQ(aduOfRtu(longest, 1).value().size(), MaxAduSize);
    longest.insert(longest.begin(), 0x11);
    EXPECT_EQ(aduOfRtu(longest, 1), std::nullopt);
}

TEST(Mbap, RtuOfAduComputesTheCrc)
{
    EXPECT_EQ(rtuOfAdu(hex("12 34 00 00 00 05 01 03 02 00 05")), WithCrc("01 03 02 00 05"));
    EXPECT_EQ(rtuOfAdu(hex("00 02 00 00 00 03 01 83 02")), WithCrc("01 83 02"));
    EXPECT_EQ(transactionOf(hex("12 34 00 00 00 05 01 03 02 00 05")), 0x1234);
}

// The stream is cut into ADUs however TCP delivers it; bytes that cannot begin a header are
// dropped and named, and what follows them is still taken.
TEST(AduStream, CutsTheStreamIntoAdus)
{
    struct Piece {
        bool adu;
        const char* bytes;
    };
    const struct {
        const char* name;
        std::vector<const char*> chunks;
        std::vector<Piece> pieces;
        std::size_t held; // bytes kept for what is to come
        // clang-format off
    } cases[] = {
        {"one ADU", {"00 01 00 00 00 05 01 03 02 00 05"},
         {{true, "00 01 00 00 00 05 01 03 02 00 05"}}, 0},
        {"ADU in two parts", {"00 01 00 00 00 05 01 03", "02 00 05"},
         {{true, "00 01 00 00 00 05 01 03 02 00 05"}}, 0},
        {"header in two parts", {"00 01 00", "00 00 05 01 03 02 00 05"},
         {{true, "00 01 00 00 00 05 01 03 02 00 05"}}, 0},
        {"two ADUs in one part", {"00 01 00 00 00 03 01 83 02 00 02 00 00 00 05 01 03 02 00 07"},
         {{true, "00 01 00 00 00 03 01 83 02"}, {true, "00 02 00 00 00 05 01 03 02 00 07"}}, 0},
        {"noise before an ADU", {"00 FF 3C 00 01 00 00 00 05 01 03 02 00 05"},
         {{false, "00 FF 3C"}, {true, "00 01 00 00 00 05 01 03 02 00 05"}}, 0},
        {"noise after an ADU, then the next", {"00 01 00 00 00 05 01 03 02 00 05 00 FF 3C", "00 02 00 00 00 05 01 03 02 00 06"},
         {{true, "00 01 00 00 00 05 01 03 02 00 05"}, {false, "00"}, {false, "FF 3C"},
          {true, "00 02 00 00 00 05 01 03 02 00 06"}}, 0},
        // Dropped up to the last two bytes, which may still begin a header.
        {"protocol id 1", {"00 01 00 01 00 05 01 03 02 00 05"}, {{false, "00 01 00 01 00 05 01 03 02"}}, 2},
        {"length 0", {"00 01 00 00 00 00 01 03"}, {{false, "00 01 00 00 00 00"}}, 2},
        {"length 255", {"00 01 00 00 00 FF 01 03"}, {{false, "00 01 00 00 00 FF"}}, 2},
        {"an ADU begun", {"00 01 00 00 00 05 01"}, {}, 7},
    };
    // clang-format on
    for (const auto& c : cases) {
        AduStream stream;
        std::vector<AduStream::Piece> got;
        for (const char* chunk : c.chunks) {
            const ByteArray bytes = hex(chunk);
            for (AduStream::Piece& piece : stream.take(bytes.data(), bytes.size()))
                got.push_back(std::move(piece));
        }
        ASSERT_EQ(got.size(), c.pieces.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].kind == AduStream::Piece::Kind::Adu, c.pieces[i].adu) << c.name << " piece " << i;
            EXPECT_EQ(GetHEXString(got[i].bytes), GetHEXString(hex(c.pieces[i].bytes))) << c.name << " piece " << i;
        }
        EXPECT_EQ(stream.held(), c.held) << c.name;
    }
}

// A stream of bytes that never form a header (a peer that floods) costs no more than a header's
// start: the rest is dropped as it comes.
TEST(AduStream, HoldsNoMoreThanAHeaderOfAFlood)
{
    AduStream stream;
    std::size_t dropped = 0;
    for (int chunk = 0; chunk < 64; ++chunk) {
        ByteArray flood(1024);
        for (std::size_t i = 0; i < flood.size(); ++i)
            flood[i] = static_cast<std::uint8_t>(0x55 + 3 * (chunk * 1024 + static_cast<int>(i)));
        for (const AduStream::Piece& piece : stream.take(flood.data(), flood.size())) {
            EXPECT_EQ(piece.kind, AduStream::Piece::Kind::Unframed);
            dropped += piece.bytes.size();
        }
        EXPECT_LT(stream.held(), 6u);
    }
    EXPECT_EQ(dropped + stream.held(), 64u * 1024);
}
