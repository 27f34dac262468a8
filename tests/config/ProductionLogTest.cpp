// The production line's CSV log: what a log read again counts as configured, and a log that a
// killed run cut in the middle of a row.

#include "config/ProductionLog.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(ProductionLog, OnlyRowsConfiguredCountWhateverTheirProfilesName)
{
    // Row t1 ends in CRLF and has a comma and doubled quotes inside its quoted profile, so a plain
    // split at commas would misplace its result. 101 has another result and 103 stops at
    // "configu", so neither may be in the set.
    const std::string text = "time,hardware-id,station,profile,result\n"
                             "t1,100,5,\"line, rev \"\"b\"\".json\",configured\r\n"
                             "t2,101,,a.json,\"skipped: the module refused its restart code\"\n"
                             "t3,102,6,a.json,configured\n"
                             "t4,103,7,a.json,configu"; // cut short
    EXPECT_EQ(Config::ProductionLog::configuredIn(text), (std::set<std::uint16_t>{100, 102}));
}

TEST(ProductionLog, ALogCutShortGoesOnAtANewLineAndANewOneGetsItsHeader)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("shift.csv").toStdString();
    {
        // The scope ends this log before the file is appended to and opened again below.
        Config::ProductionLog log;
        ASSERT_EQ(log.open(path), "");
        ASSERT_EQ(log.append({"t1", 14972, 5, "a, b.json", Config::ProductionLog::Configured}), "");
    }
    {
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::Append));
        // Neither the result nor the line is finished, so 14973 must not count as configured.
        f.write("t2,14973,6,a.json,confi");
    }
    Config::ProductionLog log;
    ASSERT_EQ(log.open(path), "");
    EXPECT_EQ(log.configured(), (std::set<std::uint16_t>{14972}));
    ASSERT_EQ(log.append({"t3", 14974, 0, "a.json", "skipped: x"}), "");
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The header stands once although the file was opened twice. The cut row stays but gains a
    // line end, without which t3 would run on from "confi". Station 0 is written as an empty
    // field.
    EXPECT_EQ(f.readAll().toStdString(), "time,hardware-id,station,profile,result\n"
                                         "t1,14972,5,\"a, b.json\",configured\n"
                                         "t2,14973,6,a.json,confi\n"
                                         "t3,14974,,a.json,skipped: x\n");
    EXPECT_NE(Config::ProductionLog().open(dir.filePath("no/such/folder.csv").toStdString()), "");
}

} // namespace
