/*
 * Runs the SavedSettings functions against INI files written into temporary folders. A table pairs
 * the text of a settings file with one accessor, wrapped to return a string, so that a single test
 * body can compare positions, rates, paths and flags alike. The other tests save through one
 * QSettings, read back mostly through a second one on the same path, and in places look at the
 * file's raw text to pin the form of the keys. Cases share no file: each builds its own, and it
 * has to outlive the QSettings opened on it.
 */
#include "settings/SavedSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A settings file in a folder of its own, written as a user would write it.
class SettingsFile {
public:
    // Creates the file even for an empty text, so the path exists before QSettings opens it. The
    // folder is a member and therefore ready before this body runs, which path() relies on.
    explicit SettingsFile(const QByteArray& text = {})
    {
        QFile file(path());
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
        // cannot be used in a constructor. After a failure the test goes on with a file that lacks
        // its text.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The bytes may stay buffered until the local QFile closes at the end of the constructor,
        // which is before a test can open the path with QSettings.
        file.write(text);
    }

    QString path() const { return m_dir.filePath(QStringLiteral("mv48t-tool.conf")); }
    // Reads the bytes on disk, past anything QSettings holds in memory. A file that cannot be
    // opened gives an empty text, so a check that it contains a line fails instead of passing by
    // accident.
    QByteArray text() const
    {
        QFile file(path());
        // Line ends as on Linux: Windows' settings files end their lines in CR LF.
        return file.open(QIODevice::ReadOnly | QIODevice::Text) ? file.readAll() : QByteArray();
    }

private:
    // Deletes the folder with its contents when destroyed. The tests declare the SettingsFile
    // before the QSettings on it, so the settings object goes first and can still write its
    // pending changes.
    QTemporaryDir m_dir;
};

// Tests whether a position is there, not its value: position 0 shows as "0" and only an absent one
// as "none".
QString shown(std::optional<int> position) { return position ? QString::number(*position) : QStringLiteral("none"); }

// A std::map runs in ascending key order, so the text does not depend on the order of lines in the
// file: ports 100 and 1 give "1=/dev/a 100=/dev/b". An empty map gives an empty string, not
// "none".
QString shown(const std::map<int, QString>& paths)
{
    QStringList entries;
    for (const auto& [port, path] : paths)
        entries << QStringLiteral("%1=%2").arg(port).arg(path);
    return entries.join(u' ');
}

// Qt derives this folder from the application and organisation names, so the expected paths in the
// table hold only while those names stay the same between building the table and running its
// tests.
QString defaultLogPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).filePath("traffic.log");
}

// What an accessor reads, as text.
using Accessor = QString (*)(const QSettings&);

// Missing and unreadable differ here: no key gives "0", while an empty, signed or fractional text
// gives "none". 2147483648 is one more than a 32-bit int holds and gives "none" too.
QString windowPort(const QSettings& s) { return shown(SavedSettings::PortPosition(s)); }
QString windowBaud(const QSettings& s) { return shown(SavedSettings::BaudPosition(s)); }
// Needs both halves: a name without a device, or a device that is only spaces, shows as "none"
// rather than as half a port.
QString lastPort(const QSettings& s)
{
    const auto port = SavedSettings::LastOpenedPort(s);
    return port ? port->name + u' ' + port->device : QStringLiteral("none");
}
// Unlike a list position, a rate of 0 counts as none, and a missing key gives none instead of a
// first entry.
QString answeredRate(const QSettings& s) { return shown(SavedSettings::LastPortAnsweredRate(s)); }
// A value outside 50 to 60000 falls back to the default and is not moved to the nearer limit: 49
// and 60001 both show "1000".
QString replyTimeout(const QSettings& s) { return QString::number(SavedSettings::ReplyTimeoutMs(s)); }
// Entries are dropped one by one, so COM0 and COM101 vanish while COM5 beside them stays. In the
// file's key COM%205 the %20 is an escaped space, which makes the name "COM 5", and that is no
// port.
QString ports(const QSettings& s) { return shown(SavedSettings::PortPaths(s)); }
QString logEnabled(const QSettings& s) { return SavedSettings::TrafficLogEnabled(s) ? "yes" : "no"; }
QString logPath(const QSettings& s) { return SavedSettings::TrafficLogPath(s); }
// The floor works like a range limit, not a clamp: 1024 is kept, but 1023 gives the default of
// 4194304, which is 4 * 1024 * 1024.
QString logMaxBytes(const QSettings& s) { return QString::number(SavedSettings::TrafficLogMaxBytes(s)); }
// Base 16 prints lower case without prefix or leading zeros, so 0x1234 and 4660 both show "1234".
// 0x10000 is one beyond 16 bits and falls back to the default instead of being cut to 0.
QString restartCode(const QSettings& s) { return QString::number(SavedSettings::RestartCode(s), 16); }
QString resetCode(const QSettings& s) { return QString::number(SavedSettings::ResetCode(s), 16); }
QString makerUrl(const QSettings& s) { return SavedSettings::MakerUrl(s); }

// The start of an absolute path on this system.
#ifdef _WIN32
#define TMP "C:/tmp"
#else
// A macro instead of a constant, since the table joins it to the string literals around it at
// compile time. Windows needs the drive letter, or the path would not be absolute.
#define TMP "/tmp"
#endif

struct ReadCase {
    const char* name;
    const char* file; // the settings file's text
    Accessor read;
    // A QString, unlike the literals above, because some rows compute it with defaultLogPath().
    QString expected; // nullopt shows as "none"
};

// GoogleTest finds this through the namespace of ReadCase, so the two must stay together. Without
// it a failure would print the struct's raw bytes.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class StoredText : public ::testing::TestWithParam<ReadCase> {};

TEST_P(StoredText, GivesTheStoredValueOrTheDefault)
{
    const ReadCase& c = GetParam();
    const SettingsFile file(c.file);
    // IniFormat makes QSettings read this very file on every platform, where the native format on
    // Windows would go to the registry.
    const QSettings settings(file.path(), QSettings::IniFormat);
    EXPECT_EQ(c.read(settings).toStdString(), c.expected.toStdString());
}

// The lambda at the end turns each row's name into part of the test's name, so names must be
// unique and hold only letters, digits and underscores. Rows about surrounding spaces put the
// value in quotes, because QSettings itself strips spaces around an unquoted one and the accessor
// would not get to see them.
INSTANTIATE_TEST_SUITE_P(
    Keys, StoredText,
    // clang-format off
    ::testing::Values(
        // The window starts at the first entries; a text that is no position selects nothing.
        ReadCase{"ComPortMissing", "", windowPort, "0"},
        ReadCase{"ComPortSaved", "[Config]\nComPort=3\n", windowPort, "3"},
        ReadCase{"ComPortInSpaces", "[Config]\nComPort=\" 1 \"\n", windowPort, "1"},
        ReadCase{"ComPortEmpty", "[Config]\nComPort=\n", windowPort, "none"},
        ReadCase{"ComPortNegative", "[Config]\nComPort=-1\n", windowPort, "none"},
        ReadCase{"ComPortSigned", "[Config]\nComPort=+1\n", windowPort, "none"},
        ReadCase{"ComPortFraction", "[Config]\nComPort=1.0\n", windowPort, "none"},
        ReadCase{"ComPortLetters", "[Config]\nComPort=COM3\n", windowPort, "none"},
        ReadCase{"ComPortBeyondAnInt", "[Config]\nComPort=2147483648\n", windowPort, "none"},
        ReadCase{"BaudrateMissing", "", windowBaud, "0"},
        ReadCase{"BaudrateSaved", "[Config]\nBaudrate=11\n", windowBaud, "11"},
        ReadCase{"BaudrateLetters", "[Config]\nBaudrate=9600bps\n", windowBaud, "none"},
        // The device the window opened last, only with its name and its path.
        ReadCase{"LastPortSaved", "[Config]\nLastPortName=COM2\nLastPortDevice=/dev/ttyUSB1\n", lastPort,
                 "COM2 /dev/ttyUSB1"},
        ReadCase{"LastPortInSpaces", "[Config]\nLastPortName=\" COM2 \"\nLastPortDevice=\" /dev/a b \"\n", lastPort,
                 "COM2 /dev/a b"},
        ReadCase{"LastPortMissing", "[Config]\nComPort=1\n", lastPort, "none"},
        ReadCase{"LastPortWithoutDevice", "[Config]\nLastPortName=COM2\n", lastPort, "none"},
        ReadCase{"LastPortWithoutName", "[Config]\nLastPortDevice=/dev/ttyUSB1\n", lastPort, "none"},
        ReadCase{"LastPortBlankDevice", "[Config]\nLastPortName=COM2\nLastPortDevice=\"  \"\n", lastPort, "none"},
        // The rate a module answered the window at there, in bit/s; the position of the window's
        // rate list is none.
        ReadCase{"AnsweredRateMissing", "[Config]\nBaudrate=5\nLastPortName=COM2\nLastPortDevice=/dev/ttyUSB1\n",
                 answeredRate, "none"},
        ReadCase{"AnsweredRateSaved", "[Config]\nLastPortAnsweredRate=19200\n", answeredRate, "19200"},
        ReadCase{"AnsweredRateInSpaces", "[Config]\nLastPortAnsweredRate=\" 300 \"\n", answeredRate, "300"},
        ReadCase{"AnsweredRateZero", "[Config]\nLastPortAnsweredRate=0\n", answeredRate, "none"},
        ReadCase{"AnsweredRateNegative", "[Config]\nLastPortAnsweredRate=-9600\n", answeredRate, "none"},
        ReadCase{"AnsweredRateWithUnit", "[Config]\nLastPortAnsweredRate=9600bps\n", answeredRate, "none"},

        ReadCase{"ReplyTimeoutMissing", "", replyTimeout, "1000"},
        ReadCase{"ReplyTimeoutSaved", "[Config]\nReplyTimeoutMs=250\n", replyTimeout, "250"},
        ReadCase{"ReplyTimeoutLowest", "[Config]\nReplyTimeoutMs=50\n", replyTimeout, "50"},
        ReadCase{"ReplyTimeoutHighest", "[Config]\nReplyTimeoutMs=60000\n", replyTimeout, "60000"},
        ReadCase{"ReplyTimeoutBelowTheRange", "[Config]\nReplyTimeoutMs=49\n", replyTimeout, "1000"},
        ReadCase{"ReplyTimeoutAboveTheRange", "[Config]\nReplyTimeoutMs=60001\n", replyTimeout, "1000"},
        ReadCase{"ReplyTimeoutNegative", "[Config]\nReplyTimeoutMs=-250\n", replyTimeout, "1000"},
        ReadCase{"ReplyTimeoutWithUnit", "[Config]\nReplyTimeoutMs=250ms\n", replyTimeout, "1000"},

        ReadCase{"PortsMissing", "", ports, ""},
        ReadCase{"PortsInAnyCase", "[Ports]\nCOM1=/dev/ttyUSB0\ncom3=/dev/ttyS0\n", ports, "1=/dev/ttyUSB0 3=/dev/ttyS0"},
        ReadCase{"PortsAtTheEndsOfTheRange", "[Ports]\nCOM1=/dev/a\nCOM100=/dev/b\n", ports, "1=/dev/a 100=/dev/b"},
        ReadCase{"PortsOutsideTheRange", "[Ports]\nCOM0=/dev/a\nCOM101=/dev/b\nCOM5=/dev/c\n", ports, "5=/dev/c"},
        ReadCase{"PortsOfOtherNames", "[Ports]\nCOM01=/dev/a\nCOM=/dev/b\nCOMx=/dev/c\nCOM0x5=/dev/d\nCOM%205=/dev/e\nPORT2=/dev/f\n", ports,
                 ""},
        ReadCase{"PortsWithBlankPaths", "[Ports]\nCOM2=\nCOM3=\"  \"\nCOM4=\" /dev/g \"\n", ports, "4=/dev/g"},
        ReadCase{"PortsOutsideTheGroup", "[Config]\nCOM1=/dev/a\n", ports, ""},

        ReadCase{"LogEnabledMissing", "", logEnabled, "no"},
        ReadCase{"LogEnabledTrue", "[Log]\nEnabled=true\n", logEnabled, "yes"},
        ReadCase{"LogEnabledFalse", "[Log]\nEnabled=false\n", logEnabled, "no"},
        ReadCase{"LogFileMissing", "", logPath, defaultLogPath()},
        ReadCase{"LogFileSaved", "[Log]\nFile=" TMP "/mv48t/traffic.log\n", logPath, TMP "/mv48t/traffic.log"},
        ReadCase{"LogFileInSpaces", "[Log]\nFile=\" " TMP "/t.log \"\n", logPath, TMP "/t.log"},
        ReadCase{"LogFileBlank", "[Log]\nFile=\"  \"\n", logPath, defaultLogPath()},
        ReadCase{"LogMaxBytesMissing", "", logMaxBytes, "4194304"},
        ReadCase{"LogMaxBytesSaved", "[Log]\nMaxBytes=65536\n", logMaxBytes, "65536"},
        ReadCase{"LogMaxBytesAtTheFloor", "[Log]\nMaxBytes=1024\n", logMaxBytes, "1024"},
        ReadCase{"LogMaxBytesBelowTheFloor", "[Log]\nMaxBytes=1023\n", logMaxBytes, "4194304"},
        ReadCase{"LogMaxBytesNegative", "[Log]\nMaxBytes=-65536\n", logMaxBytes, "4194304"},
        ReadCase{"LogMaxBytesWithUnit", "[Log]\nMaxBytes=4MB\n", logMaxBytes, "4194304"},

        ReadCase{"RestartCodeMissing", "", restartCode, "55aa"},
        ReadCase{"RestartCodeInHex", "[Module]\nRestartCode=0x1234\n", restartCode, "1234"},
        ReadCase{"RestartCodeInDecimal", "[Module]\nRestartCode=4660\n", restartCode, "1234"},
        ReadCase{"RestartCodeHighest", "[Module]\nRestartCode=0xFFFF\n", restartCode, "ffff"},
        ReadCase{"RestartCodeBeyond16Bits", "[Module]\nRestartCode=0x10000\n", restartCode, "55aa"},
        ReadCase{"RestartCodeBeyond16BitsInDecimal", "[Module]\nRestartCode=65536\n", restartCode, "55aa"},
        ReadCase{"RestartCodeNegative", "[Module]\nRestartCode=-1\n", restartCode, "55aa"},
        ReadCase{"RestartCodePrefixOnly", "[Module]\nRestartCode=0x\n", restartCode, "55aa"},
        ReadCase{"RestartCodeHexWithoutPrefix", "[Module]\nRestartCode=12ab\n", restartCode, "55aa"},
        ReadCase{"ResetCodeMissing", "", resetCode, "aa55"},
        ReadCase{"ResetCodeInHexCapitals", "[Module]\nResetCode=0X00FF\n", resetCode, "ff"},
        ReadCase{"ResetCodeLetters", "[Module]\nResetCode=reset\n", resetCode, "aa55"},

        ReadCase{"MakerUrlMissing", "", makerUrl, "www.example.com"},
        ReadCase{"MakerUrlSaved", "[Maker]\nUrl=www.mv-instruments.cn\n", makerUrl, "www.mv-instruments.cn"},
        ReadCase{"MakerUrlInSpaces", "[Maker]\nUrl=\" www.a.cn \"\n", makerUrl, "www.a.cn"},
        ReadCase{"MakerUrlBlank", "[Maker]\nUrl=\n", makerUrl, "www.example.com"}),
    // clang-format on
    [](const auto& row) { return std::string(row.param.name); });

// A log file named as in a shell is found where the user means, wherever the program started.
TEST(SavedSettings, TheLogFileIsFoundFromTheHomeFolderOrTheSettingsFolder)
{
    const struct {
        const char* stored;
        // A marker and not a path, since the settings folder is a new temporary one for each row.
        // Only a leading "~/" means home: "~mv.log" is an ordinary file name in the settings
        // folder.
        const char* folder; // "~" for the home folder, "settings" for the settings file's
        const char* rest;
        // clang-format off
    } cases[] = {
        {"~/mv.log", "~", "/mv.log"},
        {"~/logs/../mv.log", "~", "/mv.log"},
        {"mv.log", "settings", "/mv.log"},
        {"logs/mv.log", "settings", "/logs/mv.log"},
        {"./mv.log", "settings", "/mv.log"},
        {"~mv.log", "settings", "/~mv.log"},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Starting with a QByteArray makes the plus signs join text; two plain C strings cannot be
        // added.
        const SettingsFile file(QByteArray("[Log]\nFile=") + c.stored + "\n");
        const QSettings settings(file.path(), QSettings::IniFormat);
        const QString folder = QString::fromLatin1(c.folder) == u'~' ? QDir::homePath()
                                                                     : QFileInfo(file.path()).absolutePath();
        // The expected path is already tidy, so "~/logs/../mv.log" must come back with its ".."
        // resolved and "./mv.log" without its dot.
        EXPECT_EQ(SavedSettings::TrafficLogPath(settings).toStdString(), (folder + c.rest).toStdString()) << c.stored;
    }
}

// What the window saves reads back the same from the file, in the form users' files have.
TEST(SavedSettings, TheLinePositionsReadBackAsSaved)
{
    // Position 0 is also what a missing key reads as, so the first pair would read back even if
    // nothing were saved. The other pairs and the check of the file's text tell the two apart.
    for (const auto& [port, baud] : {std::pair{0, 0}, std::pair{1, 5}, std::pair{99, 11}}) {
        SCOPED_TRACE(testing::Message() << "ComPort " << port << " Baudrate " << baud);
        const SettingsFile file;
        QSettings window(file.path(), QSettings::IniFormat);
        SavedSettings::SaveLinePositions(window, port, baud);

        // Read while the window still runs: the command line sees the line the window opened.
        const QSettings other(file.path(), QSettings::IniFormat);
        // QSettings objects on one file within a process share their values, so these reads check
        // keys and conversion, while the raw text below shows what stands in the file.
        EXPECT_EQ(SavedSettings::PortPosition(other), port);
        EXPECT_EQ(SavedSettings::BaudPosition(other), baud);
#ifndef _WIN32
        // Qt on Windows writes a group's keys in another order; there the window's settings are in
        // the registry, not in such a file.
        EXPECT_TRUE(
            file.text().contains(QStringLiteral("[Config]\nBaudrate=%1\nComPort=%2\n").arg(baud).arg(port).toUtf8()))
            << file.text().toStdString();
#endif
    }
}

// The port the window opened last reads back while the window runs, beside its list positions,
// which it leaves as they are, and so does the rate a module answered it at there, until the
// window saves a port it opened anew.
TEST(SavedSettings, TheLastOpenedPortAndItsAnsweredRateReadBackAsSaved)
{
    const SettingsFile file;
    QSettings window(file.path(), QSettings::IniFormat);
    // Saved first, so that the position checks further down show that saving a port and a rate
    // leaves these keys alone.
    SavedSettings::SaveLinePositions(window, 1, 5);
    const SavedSettings::OpenedPort port{QStringLiteral("COM2"), QStringLiteral("/dev/serial/by-id/usb-FTDI_A1-if00")};
    SavedSettings::SaveLastOpenedPort(window, port);
    EXPECT_EQ(SavedSettings::LastPortAnsweredRate(QSettings(file.path(), QSettings::IniFormat)), std::nullopt);

    // Must follow the saving of the port, because that drops the stored rate, as the end of this
    // test shows.
    SavedSettings::SaveLastPortAnsweredRate(window, 19200);
    const QSettings other(file.path(), QSettings::IniFormat);
    EXPECT_EQ(SavedSettings::LastOpenedPort(other), port);
    EXPECT_EQ(SavedSettings::LastPortAnsweredRate(other), 19200);
    EXPECT_EQ(SavedSettings::PortPosition(other), 1);
    EXPECT_EQ(SavedSettings::BaudPosition(other), 5);
    // The line breaks on both sides pin the whole line: a longer key ending the same way or a
    // value such as 192000 would not match.
    EXPECT_TRUE(file.text().contains("\nLastPortAnsweredRate=19200\n")) << file.text().toStdString();

    // Opened again, the same port has not answered yet.
    SavedSettings::SaveLastOpenedPort(window, port);
    EXPECT_EQ(SavedSettings::LastPortAnsweredRate(QSettings(file.path(), QSettings::IniFormat)), std::nullopt);
}

// The file dialogs open where the last file was chosen, while that folder is there.
TEST(SavedSettings, TheLastFileFolderIsTheChosenFilesFolder)
{
    const SettingsFile file;
    QSettings window(file.path(), QSettings::IniFormat);
    EXPECT_EQ(SavedSettings::LastFileFolder(window), QDir::homePath()) << "none chosen yet";

    QTemporaryDir chosen;
    // Only the folder has to exist: recording.csv is never created, and its folder is still given
    // back.
    SavedSettings::SaveLastFileFolder(window, chosen.filePath("recording.csv"));
    EXPECT_EQ(SavedSettings::LastFileFolder(QSettings(file.path(), QSettings::IniFormat)), chosen.path());

    // The subfolder "gone" is never made. The answer is then the home folder, not the folder
    // chosen before it.
    SavedSettings::SaveLastFileFolder(window, chosen.filePath("gone/chart.png"));
    EXPECT_EQ(SavedSettings::LastFileFolder(window), QDir::homePath()) << "a folder that is not there";
}

TEST(SavedSettings, TheTrafficLogStateReadsBackAsSaved)
{
    // A missing key reads as off, so reading back false proves little by itself; the text check
    // requires the key to be written in that case too.
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        const SettingsFile file;
        {
            // The inner scope destroys this object before the next one opens the file, as between
            // two runs of a program, and its destructor writes out what is still pending.
            QSettings window(file.path(), QSettings::IniFormat);
            SavedSettings::SetTrafficLogEnabled(window, enabled);
        }
        const QSettings next(file.path(), QSettings::IniFormat);
        EXPECT_EQ(SavedSettings::TrafficLogEnabled(next), enabled);
        // Pins the value as the word true or false, not 1 or 0, directly under the group's
        // heading. The "\n" also matches on Windows, as text() opens the file in text mode.
        EXPECT_TRUE(file.text().contains(enabled ? "[Log]\nEnabled=true\n" : "[Log]\nEnabled=false\n"))
            << file.text().toStdString();
    }
}

} // namespace
