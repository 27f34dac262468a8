#include "core/System.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// The seconds since 1970 of a civil time taken as UTC (days from a civil date: H. Hinnant's).
long long asUtc(const std::tm& tm)
{
    const long long year = tm.tm_year + 1900 - (tm.tm_mon < 2 ? 1 : 0);
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long yearOfEra = year - era * 400;
    const long long month = tm.tm_mon + 1;
    const long long dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + tm.tm_mday - 1;
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const long long days = era * 146097 + dayOfEra - 719468;
    return days * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

} // namespace

// Each moment's local time lies its offset from UTC away from it, before 1970 too.
TEST(LocalTime, LiesTheOffsetFromUtcAway)
{
    const struct {
        const char* what;
        std::time_t seconds;
    } moments[] = {
        {"thirty years before 1970", -946771201}, {"a day and a second before", -86401},
        {"the last second of 1969", -1},          {"1970's first second", 0},
        {"the leap day of 2000", 951782400},      {"2027", 1798675200},
    };
    for (const auto& m : moments) {
        SCOPED_TRACE(m.what);
        EXPECT_EQ(asUtc(Sys::LocalTime(m.seconds)) - m.seconds, Sys::UtcOffsetSeconds(m.seconds));
    }
}

// A file opened by a UTF-8 name holds exactly the bytes written: no line ends changed.
TEST(SystemFile, KeepsItsNameAndItsBytes)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "mv48t-system-test";
    std::filesystem::create_directories(folder);
    const std::string name = (folder / "").string() + "温度 记录.csv";
    const std::string bytes = "a\r\nb\n\x1a"
                              "c";

    const int fd = Sys::Open(name, O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(Sys::Write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    Sys::FileInfo info{};
    EXPECT_EQ(Sys::Stat(fd, info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(Sys::Close(fd), 0);

    std::ifstream in(Sys::Path(name), std::ios::binary);
    ASSERT_TRUE(in) << "no file by that name";
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
    in.close();
    EXPECT_EQ(Sys::Stat(name, info), 0);
    EXPECT_EQ(info.st_size, static_cast<decltype(info.st_size)>(bytes.size()));
    EXPECT_EQ(Sys::Remove(name), 0);
    std::filesystem::remove_all(folder);
}

// Text printed to a stream that is no console arrives byte for byte, however long.
TEST(SystemText, ReachesAFileAsItsBytes)
{
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const std::string value(5000, 'x');
    EXPECT_TRUE(Sys::WriteText(file, "继电器1 关闭 25.0℃\n"));
    EXPECT_TRUE(Sys::PrintText(file, "%s=%s|%d\n", "温控模式", value.c_str(), 42));
    std::rewind(file);
    std::string bytes;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
        bytes.push_back(static_cast<char>(c));
    std::fclose(file);
    EXPECT_EQ(bytes, "继电器1 关闭 25.0℃\n温控模式=" + value + "|42\n");
}
