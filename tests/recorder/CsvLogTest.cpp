/*
 * Checks the text a sample becomes in a CSV recording and the file that holds it. The row and time
 * tests need no file and compare text built from fixed values. The recording tests run a sampler
 * on virtual time, whose samples reach the log through a subscription, and read the file back
 * while the log has it open. The last tests make a write or the opening fail and look at what the
 * log and the file are left with.
 */
#include "recorder/CsvLog.h"
#include "tests/recorder/SamplingLine.h"
#include "tests/support/FillingDisk.h"

#include <QTemporaryDir>

#include <fstream>
#include <sstream>

using Recorder::CsvLog;
using Recorder::Point;
using Recorder::PointStatus;
using Recorder::Sample;

namespace {

constexpr Point value(double v) { return {PointStatus::Value, v}; }
// The zero is a filler: a point without a value must leave its field empty, not print 0.0.
constexpr Point sensorError{PointStatus::SensorError, 0};
constexpr Point noReply{PointStatus::NoReply, 0};
constexpr Point failed{PointStatus::Failed, 0};

struct RowCase {
    const char* name;
    Device::ChannelResolution resolution;
    std::array<Point, Recorder::LineCount> points;
    const char* row; // after the time
};

class CsvRow : public ::testing::TestWithParam<RowCase> {};

// The expected time comes from the same localTime call, so the rows hold in whatever time zone the
// test runs.
TEST_P(CsvRow, HoldsTheValuesAtTheirResolutionAndWhyOthersAreMissing)
{
    Sample sample;
    sample.timeMs = 0;
    sample.resolution = GetParam().resolution;
    sample.points = GetParam().points;
    EXPECT_EQ(CsvLog::row(sample), CsvLog::localTime(0) + GetParam().row + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Rows, CsvRow,
                         // clang-format off
    ::testing::Values(
        RowCase{"Tenths", Device::ChannelResolution::Tenths,
                {value(23.5), value(-12.6), value(0), value(81.2), value(31)}, ",23.5,-12.6,0.0,81.2,31.0,"},
        RowCase{"HundredthsForTheChannelsOnly", Device::ChannelResolution::Hundredths,
                {value(23.51), value(24.1), value(-0.05), value(100), value(31.5)},
                ",23.51,24.10,-0.05,100.00,31.5,"},
        RowCase{"ASensorError", Device::ChannelResolution::Tenths,
                {value(23.5), sensorError, value(22.8), sensorError, value(31)},
                ",23.5,,22.8,,31.0,CH2: 错误; CH4: 错误"},
        RowCase{"TheChannelsTimedOut", Device::ChannelResolution::Tenths,
                {noReply, noReply, noReply, noReply, value(31)}, ",,,,,31.0,CH1-CH4: 超时"},
        RowCase{"EverythingTimedOut", Device::ChannelResolution::Tenths,
                {noReply, noReply, noReply, noReply, noReply}, ",,,,,,CH1-CH4: 超时; 模块: 超时"},
        RowCase{"TheModuleReplyFailed", Device::ChannelResolution::Tenths,
                {value(1), value(2), value(3), value(4), failed}, ",1.0,2.0,3.0,4.0,,模块: 无效应答"}),
                         // clang-format on
                         [](const auto& row) { return std::string(row.param.name); });

// To the millisecond: two samples in one second are told apart, and a sample taken late does not
// seem to skip a second.
TEST(CsvTime, IsTheLocalTimeInIso8601WithMilliseconds)
{
    const std::string text = CsvLog::localTime(1798675200123); // some moment of 2026 or 2027
    // Date and hour depend on the time zone, so only the length, the separators and the fraction
    // are pinned.
    ASSERT_EQ(text.size(), 23u) << text;
    for (const std::size_t i : {4u, 7u})
        EXPECT_EQ(text[i], '-');
    EXPECT_EQ(text[10], 'T');
    for (const std::size_t i : {13u, 16u})
        EXPECT_EQ(text[i], ':');
    EXPECT_EQ(text.substr(19), ".123");
    // The moment -1 is the last millisecond before the epoch, so its fraction is .999: the
    // division into seconds must round down, as rounding toward zero would leave a remainder of
    // -1.
    const struct {
        std::int64_t ms;
        const char* fraction;
    } moments[] = {{1798675200000, ".000"}, {1798675200999, ".999"}, {1798675201001, ".001"}, {-1, ".999"}};
    for (const auto& m : moments)
        EXPECT_EQ(CsvLog::localTime(m.ms).substr(19), m.fraction) << m.ms;
    EXPECT_EQ(CsvLog::localTime(1798675200000).substr(0, 19), CsvLog::localTime(1798675200999).substr(0, 19));
    EXPECT_NE(CsvLog::localTime(1798675200999).substr(0, 19), CsvLog::localTime(1798675201000).substr(0, 19));
}

std::string readAll(const std::string& path)
{
    // Binary mode keeps CR LF as it is in the file; text mode on Windows would turn it into LF and
    // lines() would find no line end.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The header counts as the first line, so n rows give n + 1 lines. Text after the last CR LF is
// reported as a failure and not returned.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> all;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        all.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "a line without its CR LF at the end";
    return all;
}

// The file of a recording, read by another program while the sampler runs.
class CsvRecording : public SamplingLine {
protected:
    void SetUp() override
    {
        SamplingLine::SetUp();
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("recording.csv")).toStdString();
        ASSERT_TRUE(log.open(path)) << log.error();
        feed = sampler.SampleTaken.subscribe([this](const Sample& s) {
            // One test closes the log while the sampler runs on; append on a closed log returns
            // false, which would fail here.
            if (log.isOpen()) {
                EXPECT_TRUE(log.append(s)) << log.error();
            }
        });
    }

    QTemporaryDir dir;
    std::string path;
    CsvLog log;
    Subscription feed;
};

TEST_F(CsvRecording, HoldsOneRowPerSampleAsSoonAsItIsTaken)
{
    const std::string start = readAll(path);
    EXPECT_EQ(start, std::string(CsvLog::ByteOrderMark) + CsvLog::header());
    EXPECT_EQ(CsvLog::header(), "时间,CH1温度(℃),CH2温度(℃),CH3温度(℃),CH4温度(℃),模块温度(℃),状态\r\n");

    sampler.start();
    for (int taken = 1; taken <= 5; ++taken) {
        // Sensors count from 0, so 2 is CH3. It opens before the third sample is read, and rows[3]
        // below is the first row to lack it.
        if (taken == 3)
            module->setSensorOpen(2, true);
        ASSERT_TRUE(clock.advanceUntil([&] { return samples.size() == static_cast<std::size_t>(taken); }, 3000));
        const std::vector<std::string> rows = lines(readAll(path));
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(taken) + 1);
        EXPECT_EQ(rows.back() + "\r\n", CsvLog::row(samples.back()));
    }
    const std::vector<std::string> rows = lines(readAll(path));
    EXPECT_EQ(rows[1].substr(23), ",23.5,24.1,22.8,25.3,31.0,");
    EXPECT_EQ(rows[3].substr(23), ",23.5,24.1,,25.3,31.0,CH3: 错误");
    EXPECT_EQ(log.rows(), 5u);
}

TEST_F(CsvRecording, ANewFileStartsAfreshAndAClosedOneTakesNoRow)
{
    sampler.start();
    ASSERT_TRUE(clock.advanceUntil([&] { return samples.size() == 2; }, 5000));
    log.close();
    clock.advance(4000);
    EXPECT_EQ(samples.size(), 4u);
    EXPECT_EQ(lines(readAll(path)).size(), 3u);

    // Opening the same path again empties it. The clock stands still from here, so no sample adds
    // a row before the file is read.
    ASSERT_TRUE(log.open(path));
    EXPECT_EQ(readAll(path), std::string(CsvLog::ByteOrderMark) + CsvLog::header());
}

// The disk fills up in the middle of a row, at a row's end, or in the header: the recording
// ends with the reason, and the file at its last whole line.
TEST(CsvFile, OnADiskThatFillsUpEndsAtItsLastWholeRow)
{
    Sample sample;
    sample.timeMs = 0;
    sample.points = {value(23.5), value(24.1), value(22.8), value(25.3), value(31)};
    const std::string header = std::string(CsvLog::ByteOrderMark) + CsvLog::header();
    const std::string row = CsvLog::row(sample);
    // The room is the bytes the disk takes. In the first case the third row gets 10 bytes in
    // before the disk is full, and those must be taken off again; in the last the header does not
    // fit and nothing stays.
    const struct {
        const char* name;
        std::size_t room;
        std::size_t rows;
        std::string file;
        // clang-format off
    } cases[] = {
        {"InARow",      header.size() + 2 * row.size() + 10, 2, header + row + row},
        {"AtARowsEnd",  header.size() + 2 * row.size(),      2, header + row + row},
        {"InTheHeader", 5,                                   0, ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const std::string path = dir.filePath(QStringLiteral("recording.csv")).toStdString();
        CsvLog log;
        // Set before open, because open already writes the header through it.
        log.WriteBytes = FillingDisk(c.room);
        // Only a failed write ends the loop; a failed open skips its body.
        for (bool written = log.open(path); written;)
            written = log.append(sample);
        // The failed write closes the log by itself, while the reason and the row count can still
        // be read.
        EXPECT_FALSE(log.isOpen()) << c.name;
        EXPECT_EQ(log.error(), "No space left on device") << c.name;
        EXPECT_EQ(log.rows(), c.rows) << c.name;
        EXPECT_EQ(readAll(path), c.file) << c.name;
        EXPECT_FALSE(log.append(sample)) << c.name;
    }
}

TEST(CsvFile, OnAFullDeviceSaysSoAtOnce)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no device that is always full (/dev/full)";
#endif
    // /dev/full can be opened but refuses every write, so it is the header written by open that
    // fails.
    CsvLog log;
    EXPECT_FALSE(log.open("/dev/full"));
    EXPECT_FALSE(log.isOpen());
    EXPECT_EQ(log.error(), "No space left on device");
}

TEST(CsvFile, ThatCannotBeMadeSaysWhy)
{
    CsvLog log;
    EXPECT_FALSE(log.open("/nonexistent-folder/recording.csv"));
    EXPECT_FALSE(log.isOpen());
    EXPECT_FALSE(log.error().empty());
    EXPECT_FALSE(log.append(Sample{}));
}

} // namespace
