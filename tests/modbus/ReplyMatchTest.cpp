/*
 * Pins down how received bytes are judged against the Modbus RTU requests they may answer. The
 * tests climb from one frame against one request, through cutting one reply out of surrounding
 * bytes and working out a reply's length from its request, to sharing one received run among
 * several waiting requests. The tables mostly write frames as hex without checksum and WithCrc
 * completes them, so sizes expected further down include two CRC bytes. Each table row is
 * independent, as the functions are handed everything they need in the call.
 */
#include "modbus/ReplyMatch.h"
#include "modbus/FrameCodec.h"
#include "tests/support/Frames.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace Modbus;

TEST(MatchReply, ReplyToItsRequest)
{
    // A read's reply must carry two data bytes per register asked for: 00 04 registers need byte
    // count 08, so a well-formed reply with count 02 is WrongLength. An exception is the request's
    // function plus 0x80 with exactly one code byte; a further byte makes it WrongLength too. A
    // write of function 10 is echoed by address and count alone, without the data.
    const struct {
        const char* request; // without CRC
        const char* reply;   // without CRC
        Fit fit;
        // clang-format off
    } cases[] = {
        {"01 03 00 1E 00 01", "01 03 02 00 05", Fit::Answer},
        {"01 03 00 28 00 04", "01 03 08 00 EB 00 EC 00 ED 00 EE", Fit::Answer},
        {"01 03 00 1E 00 01", "02 03 02 00 05", Fit::WrongStation},
        {"00 06 02 FA FF F1", "00 06 02 FA FF F1", Fit::Answer},
        {"00 06 02 FA FF F1", "07 06 02 FA FF F1", Fit::Answer}, // any station answers station 0
        {"01 03 00 1E 00 01", "01 04 02 00 05", Fit::WrongFunction},
        {"01 03 00 1E 00 01", "01 83 02", Fit::Exception},
        {"01 06 00 1E 00 05", "01 86 03", Fit::Exception},
        {"01 03 00 1E 00 01", "01 83 02 00", Fit::WrongLength},
        {"01 03 00 28 00 04", "01 03 02 00 EB", Fit::WrongLength},
        {"01 03 00 1E 00 01", "01 03 04 00 05 00 06", Fit::WrongLength},
        {"01 03 00 1E 00 01", "01 03 04 00 05", Fit::WrongLength}, // byte count against the length
        {"01 06 00 1E 00 05", "01 06 00 1E 00 05", Fit::Answer},
        {"01 06 00 1E 00 05", "01 06 00 1E 00 06", Fit::EchoDiffers},
        {"01 06 00 1E 00 05", "01 06 00 1F 00 05", Fit::EchoDiffers},
        {"01 10 01 F4 00 04 08 00 0C 00 0C 00 0C 00 0C", "01 10 01 F4 00 04", Fit::Answer},
        {"01 10 01 F4 00 04 08 00 0C 00 0C 00 0C 00 0C", "01 10 01 F4 00 03", Fit::EchoDiffers},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(matchReply(WithCrc(c.request), WithCrc(c.reply)), c.fit) << c.request << " / " << c.reply;

    // WithCrc makes every row above valid, so a bad checksum has to be made by hand. The frame
    // would otherwise be an Answer to this request, which leaves the flipped bit as the only cause
    // of BadCrc.
    ByteArray damaged = WithCrc("01 03 02 00 05");
    damaged.back() ^= 1;
    EXPECT_EQ(matchReply(WithCrc("01 03 00 1E 00 01"), damaged), Fit::BadCrc);
}

// Where the reply stands in what arrived: whole, at the start before noise, or at the end behind
// bytes left on the line (a flood's backlog, an adapter's echo of the request).
TEST(TakeReply, FindsTheReplyAtTheStartOrElseAtTheEnd)
{
    const ByteArray request = WithCrc("01 03 00 1E 00 01");
    const ByteArray reply = WithCrc("01 03 02 00 05");
    const ByteArray exception = WithCrc("01 83 02");
    const ByteArray noise{0x5A, 0xA5, 0xFF};
    // Takes its first argument by value, so the shared frames stay unchanged from row to row.
    const auto join = [](ByteArray a, const ByteArray& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const struct {
        const char* name;
        ByteArray received;
        // Initialised as frame, trailing, leading: noise after the reply comes second, a backlog
        // before it third. An empty optional means no reply was taken, as when noise stands on
        // both sides and the reply touches neither end.
        std::optional<TakenReply> taken;
        // clang-format off
    } cases[] = {
        {"whole", reply, TakenReply{reply, {}, {}}},
        {"noise after", join(reply, noise), TakenReply{reply, noise, {}}},
        {"exception before noise", join(exception, noise), TakenReply{exception, noise, {}}},
        {"backlog before", join(noise, reply), TakenReply{reply, {}, noise}},
        {"echo before", join(request, reply), TakenReply{reply, {}, request}},
        {"exception behind backlog", join(noise, exception), TakenReply{exception, {}, noise}},
        {"noise on both sides", join(join(noise, reply), noise), std::nullopt},
        {"another station's reply behind noise", join(noise, WithCrc("02 03 02 00 05")), std::nullopt},
        {"noise alone", noise, std::nullopt},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<TakenReply> taken = takeReply(&request, c.received);
        // Must stop the test on a mismatch, since the checks below dereference both optionals.
        ASSERT_EQ(taken.has_value(), c.taken.has_value());
        if (taken) {
            EXPECT_EQ(taken->frame, c.taken->frame);
            EXPECT_EQ(taken->trailing, c.taken->trailing);
            EXPECT_EQ(taken->leading, c.taken->leading);
        }
    }
    // The same bytes yield the reply in the "backlog before" row, so the null request alone makes
    // the difference.
    EXPECT_FALSE(takeReply(nullptr, join(noise, reply))) << "without a request nothing fits";
}

TEST(ExpectedReplySize, FollowsTheRequest)
{
    // A read's reply is station, function and byte count, two bytes per register, then the CRC: 3
    // + 2 * 1 + 2 = 7 for one register, 3 + 2 * 8 + 2 = 21 for eight.
    EXPECT_EQ(expectedReplySize(WithCrc("01 03 00 1E 00 01")), 7u);
    EXPECT_EQ(expectedReplySize(WithCrc("01 03 02 A8 00 08")), 21u);
    // Both write functions are answered by a fixed 8 bytes, however many registers the request
    // carries.
    EXPECT_EQ(expectedReplySize(WithCrc("01 06 00 1E 00 05")), 8u);
    EXPECT_EQ(expectedReplySize(WithCrc("01 10 00 DC 00 04 08 00 17 00 17 00 17 00 17")), 8u);
    // No size is given for function 04, nor for a request cut off before its register count.
    EXPECT_EQ(expectedReplySize(WithCrc("01 04 00 00 00 01")), std::nullopt);
    EXPECT_EQ(expectedReplySize(ByteArray{0x01, 0x03}), std::nullopt);
}

// Replies received while several requests wait: split by the lengths the requests expect, each
// frame to the oldest request it answers. Requests named A, B, C by their order on the line.
TEST(ShareReplies, EachFrameGoesToTheOldestRequestItAnswers)
{
    // Expected reply lengths are 7 for readStation and readCh1, 13 for readAll and 8 for
    // writeStation; a refusal takes 5. Requests of equal length are the ones a reply cannot tell
    // apart.
    const ByteArray readStation = WithCrc("01 03 00 1E 00 01");
    const ByteArray readCh1 = WithCrc("01 03 00 28 00 01");
    const ByteArray readAll = WithCrc("01 03 00 28 00 04");
    const ByteArray writeStation = WithCrc("01 06 00 1E 00 05");
    const ByteArray one = WithCrc("01 03 02 00 05");
    const ByteArray other = WithCrc("01 03 02 00 EB");
    const ByteArray four = WithCrc("01 03 08 00 EB 00 EC 00 ED 00 EE");
    const ByteArray exception = WithCrc("01 83 02");
    const auto joined = [](std::initializer_list<ByteArray> parts) {
        ByteArray all;
        for (const ByteArray& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const struct {
        const char* name;
        std::vector<ByteArray> requests;
        ByteArray received;
        // For example, "-3 A7" is three leading bytes skipped and a 7-byte frame for the first
        // request; "A7 B13 +2" ends with two trailing bytes.
        std::string shares; // request letter and frame length, then what is left over
        // Set when fewer replies arrived than there are requests they fit equally: one 7-byte
        // frame for A and B goes to A, but might be B's. With both answered, order settles it.
        bool ambiguous;
        // clang-format off
    } cases[] = {
        {"A and B alike, both answered", {readStation, readCh1}, joined({one, other}), "A7 B7", false},
        {"A long, B short", {readAll, readStation}, joined({four, one}), "A13 B7", false},
        {"A long missing", {readAll, readStation}, one, "B7", false},
        {"B missing", {readAll, readStation}, four, "A13", false},
        {"A refused, B answered", {readStation, readAll}, joined({exception, four}), "A5 B13", false},
        {"a write's echo after a read", {readStation, writeStation}, joined({one, writeStation}), "A7 B8", false},
        {"one of A and B alike", {readStation, readCh1}, one, "A7", true},
        {"two of A, B and C alike", {readStation, readCh1, readStation}, joined({one, other}), "A7 B7", true},
        {"noise after both", {readStation, readAll}, joined({one, four, ByteArray{0x5A, 0xA5}}), "A7 B13 +2", false},
        {"a whole frame that fits neither", {readStation, readCh1}, WithCrc("02 03 02 00 05"), "A7", false},
        {"noise before a reply to A", {readStation, readAll}, joined({ByteArray(3, 0xFF), one}), "-3 A7", false},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<SharedReplies> shared = shareReplies(c.requests, c.received);
        ASSERT_TRUE(shared);
        std::string shares = shared->leading.empty() ? "" : "-" + std::to_string(shared->leading.size());
        for (const SharedReply& reply : shared->replies) {
            // The request is an index into the list passed in, so 0 prints as A.
            shares += (shares.empty() ? "" : " ") + std::string(1, static_cast<char>('A' + reply.request));
            shares += std::to_string(reply.frame.size());
        }
        if (!shared->trailing.empty())
            shares += " +" + std::to_string(shared->trailing.size());
        EXPECT_EQ(shares, c.shares);
        EXPECT_EQ(shared->ambiguous, c.ambiguous);
        // The flag and the replies must agree: in an ambiguous result each reply is marked, not
        // just the doubtful one.
        for (const SharedReply& reply : shared->replies)
            EXPECT_EQ(reply.fit == Fit::Ambiguous, c.ambiguous);
    }
}

TEST(ShareReplies, NothingIsSharedWithoutAFrameOrARequest)
{
    ByteArray damaged = WithCrc("01 03 02 00 05");
    // Changes a data byte and leaves station, function and byte count intact, so the length still
    // fits the request and only the CRC fails.
    damaged[3] ^= 0x10;
    EXPECT_EQ(shareReplies({WithCrc("01 03 00 1E 00 01")}, damaged), std::nullopt);
    EXPECT_EQ(shareReplies({}, WithCrc("01 03 02 00 05")), std::nullopt);
}
