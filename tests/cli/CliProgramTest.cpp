// The mv48t program against mv48t-sim on pseudo-terminals: the commands end to end, their
// output and their exit status, and the simulator's log for what went on the line.

#include "modbus/FrameCodec.h"
#include "modbus/ReplyMatch.h"
#include "tests/sim/SimProgram.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>

namespace {

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// The program while it runs, and what it has written so far.
struct Running {
    QProcess process;
    std::string out;
    std::string err;

    void take(int ms)
    {
        process.waitForReadyRead(ms);
        out += process.readAllStandardOutput().toStdString();
        err += process.readAllStandardError().toStdString();
    }
    // Takes in what the program writes until the condition holds, for 10 s at most.
    bool until(const std::function<bool()>& holds)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!holds() && elapsed.elapsed() < 10000 && process.state() == QProcess::Running)
            take(20);
        return holds();
    }
    void signal(int signo) { ::kill(static_cast<pid_t>(process.processId()), signo); }
    // The exit status once it has ended, -1 when it did not end by itself within ms.
    int finish(int ms)
    {
        const bool ended = process.waitForFinished(ms);
        take(0);
        return ended && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
};

class CliProgram : public ::testing::Test {
protected:
    // A simulated module with a log.
    std::unique_ptr<SimProgram> startSim(QStringList arguments, const QString& logName = "sim.log")
    {
        arguments << "--log" << m_dir.filePath(logName);
        auto sim = std::make_unique<SimProgram>(arguments);
        EXPECT_FALSE(sim->slavePath.empty());
        return sim;
    }

    // The window's settings naming the device as COM1, the port it opened last, where a module
    // answered it at answeredRate.
    void writeWindowSettings(const std::string& device, int answeredRate = 9600)
    {
        writeSettings(QString("[Ports]\nCOM1=%1\n\n[Config]\nComPort=0\nLastPortName=COM1\nLastPortDevice=%1\n"
                              "LastPortAnsweredRate=%2\n")
                          .arg(QString::fromStdString(device))
                          .arg(answeredRate));
    }

    void writeSettings(const QString& text)
    {
        QDir(m_dir.path()).mkpath("config/mv48t-tool");
        QFile file(m_dir.filePath("config/mv48t-tool/mv48t-tool.conf"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }

    // Where the program's standard output goes when not to the test: a file or a device, and what
    // the child does before the program starts.
    struct Output {
        QString file;
        std::function<void()> inChild;
    };

    void start(QProcess& process, const QStringList& arguments)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(m_dir.path());
        process.start(MV48T_CLI_PROGRAM, arguments);
        EXPECT_TRUE(process.waitForStarted(5000));
    }

    Result run(const QStringList& arguments, int signalAfterFirstLine = 0, const Output& output = {})
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(m_dir.path());
        if (!output.file.isEmpty())
            process.setStandardOutputFile(output.file);
        if (output.inChild)
            process.setChildProcessModifier(output.inChild);
        process.start(MV48T_CLI_PROGRAM, arguments);
        EXPECT_TRUE(process.waitForStarted(5000));
        if (signalAfterFirstLine) {
            // The header, then a first sample: the program is inside its loop.
            for (int lines = 0; lines < 2 && process.state() == QProcess::Running;) {
                process.waitForReadyRead(200);
                lines = static_cast<int>(process.peek(1 << 16).count('\n'));
            }
            ::kill(static_cast<pid_t>(process.processId()), signalAfterFirstLine);
        }
        EXPECT_TRUE(process.waitForFinished(20000));
        Result r;
        r.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        r.out = process.readAllStandardOutput().toStdString();
        r.err = process.readAllStandardError().toStdString();
        return r;
    }

    // The frames the module heard, from its log.
    int framesHeard(const QString& logName = "sim.log")
    {
        QFile log(m_dir.filePath(logName));
        if (!log.open(QIODevice::ReadOnly))
            return -1;
        return static_cast<int>(log.readAll().count("] RX "));
    }

    // The frames the module heard, from its log.
    std::vector<ByteArray> heard(const QString& logName)
    {
        std::vector<ByteArray> frames;
        QFile log(m_dir.filePath(logName));
        if (!log.open(QIODevice::ReadOnly))
            return frames;
        for (const QByteArray& line : log.readAll().split('\n')) {
            const qsizetype at = line.indexOf("] RX ");
            if (at >= 0)
                frames.push_back(GetByteArrForHexString(line.mid(at + 5).split('(').front().toStdString()).value());
        }
        return frames;
    }

    static QString path(const std::string& s) { return QString::fromStdString(s); }

    QTemporaryDir m_dir;
};

// The columns a text takes on a terminal, where a Chinese character takes two.
qsizetype displayWidth(const QString& text)
{
    return text.size() + std::count_if(text.begin(), text.end(), [](QChar c) {
               return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF;
           });
}

TEST_F(CliProgram, GetAllAtTheWindowsPortAndRate)
{
    auto sim = startSim({"--no-drift", "--temp", "2=-3.25", "--open-sensor", "3", "--set", "0x00DD=0x10"});
    writeWindowSettings(sim->slavePath);
    const Result r = run({"get", "all"});
    // Every value came, but an open sensor is not a pass: status 5, the channel named.
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_EQ(r.err, "mv48t: get: ch3.temperature reads the module's sensor-error code: check the sensor and its "
                     "wiring\n");
    for (const char* line :
         {"station              1\n", "baud                 9600\n", "parity               NONE\n",
          "hardware-id          14972\n", "ch1.temperature      23.5 ℃\n", "ch2.temperature      -3.3 ℃\n",
          "ch3.temperature      错误\n", "ch2.type             K\n", "ch1.enable           开启\n",
          "relay1.mode          报警模式\n", "relay4.high          100.0 ℃\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 38);
}

TEST_F(CliProgram, GetInJsonCsvAndHundredths)
{
    auto sim = startSim({"--no-drift", "--temp", "1=21.57", "--open-sensor", "3"});
    const QString port = path(sim->slavePath);
    Result r = run({"get", "-p", port, "--json", "--hundredths", "ch1.temperature", "ch3.temperature", "ch1.type"});
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_EQ(r.out, "{\"ch1.temperature\":{\"value\":21.57,\"text\":\"21.57\",\"code\":2157,\"unit\":\"℃\"},"
                     "\"ch3.temperature\":{\"value\":null,\"text\":\"错误\",\"code\":-20480},"
                     "\"ch1.type\":{\"value\":\"PT100\",\"text\":\"PT100\",\"word\":\"pt100\",\"code\":0}}\n");
    r = run({"get", "-p", port, "--json", "baud", "stop-bits", "station"});
    EXPECT_EQ(r.out, "{\"baud\":{\"value\":9600,\"text\":\"9600\",\"word\":\"9600\",\"code\":5},"
                     "\"stop-bits\":{\"value\":1.0,\"text\":\"1.0\",\"word\":\"1.0\",\"code\":0},"
                     "\"station\":{\"value\":1,\"text\":\"1\",\"code\":1}}\n");
    r = run({"get", "-p", port, "--csv", "baud", "ch1.offset"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "name,value,unit,code\nbaud,9600,,5\nch1.offset,0.0,℃,0\n");
    // ASCII words in the table and in set; the window's texts stay the default.
    r = run({"get", "-p", port, "--ascii", "relay1.mode", "ch3.temperature", "ch1.enable", "parity"});
    EXPECT_EQ(r.out, "relay1.mode          alarm\nch3.temperature      error\nch1.enable           enabled\n"
                     "parity               none\n");
    r = run({"set", "-p", port, "--ascii", "relay1.mode=control", "relay2.output=on", "relay1.high=80.5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "relay1.mode          control  written\nrelay2.output        on  written\n"
                     "relay1.high          80.5 C  written\n");
    r = run({"get", "-p", port, "relay1.mode"});
    EXPECT_EQ(r.out, "relay1.mode          温控模式\n");
}

TEST_F(CliProgram, SetOfEachKindVerified)
{
    auto sim = startSim({"--no-drift"});
    const QString port = path(sim->slavePath);
    const Result r = run({"set", "-p", port, "--verify", "ch1.type=K", "ch2.type=0x01", "ch2.offset=-1.5",
                          "relay1.mode=温控模式", "relay2.mode=1", "relay1.source=CH2温度", "relay1.high=120.5",
                          "ch3.enable=关闭", "channels.offset=0.7", "ch4.offset=-2", "hardware-id=1"});
    // hardware-id is read-only: refused before anything is sent.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("hardware-id is read-only"), std::string::npos) << r.err;
    EXPECT_EQ(framesHeard(), 0);

    const Result ok = run({"set", "-p", port, "--verify", "ch1.type=K", "ch2.type=0x01", "relay1.mode=温控模式",
                           "relay2.mode=1", "relay1.source=CH2温度", "relay1.high=120.5", "ch3.enable=关闭",
                           "channels.offset=0.7", "ch4.offset=-2", "baud=19200", "station=9"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_NE(ok.out.find("ch1.type             K  written, verified\n"), std::string::npos) << ok.out;
    EXPECT_NE(ok.out.find("ch4.offset           -2.0 ℃  written, verified\n"), std::string::npos) << ok.out;
    EXPECT_NE(ok.err.find("baud, station: stored; the module uses them after it restarts"), std::string::npos)
        << ok.err;

    const Result back =
        run({"get", "-p", port, "--csv", "ch1.type", "ch2.type", "ch1.offset", "ch4.offset", "relay1.mode",
             "relay2.mode", "relay1.source", "relay1.high", "ch3.enable", "baud", "station"});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out, "name,value,unit,code\nch1.type,K,,16\nch2.type,PT1000,,1\nch1.offset,0.7,℃,7\n"
                        "ch4.offset,-2.0,℃,-20\nrelay1.mode,温控模式,,1\nrelay2.mode,温控模式,,1\n"
                        "relay1.source,CH2温度,,2\nrelay1.high,120.5,℃,1205\nch3.enable,关闭,,0\nbaud,19200,,6\n"
                        "station,9,,9\n");
}

TEST_F(CliProgram, BadValuesAreRefusedWithNothingOnTheLine)
{
    auto sim = startSim({});
    const QString port = path(sim->slavePath);
    struct Case {
        QStringList arguments;
        const char* message;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{"set", "ch1.offset=-1.5", "ch2.offset=warm"}, "ch2.offset: 'warm' is not a number of degrees"},
        {{"set", "baud=43000"}, "43000 bit/s cannot be used from a PC"},
        {{"set", "channels.offset=13"}, "lies outside -12.8 to 12.7"},
        {{"set", "ch1.offset=500"}, "ch1.offset: 500 lies outside -12.8 to 12.7"},
        {{"set", "relay1.mode=调试"}, "is none of alarm (报警模式), control (温控模式)"},
        {{"set", "station=0"}, "not a station address from 1 to 247"},
        {{"set", "ch9.type=K"}, "unknown name 'ch9.type'"},
        {{"get", "relay1.output"}, "relay1.output can only be written"},
        {{"get", "everything"}, "unknown name 'everything'"},
    };
    // clang-format on
    for (const Case& c : cases) {
        const Result r = run(QStringList{c.arguments} << "-p" << port);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(framesHeard(), 0);
}

TEST_F(CliProgram, DumpThenApplyOntoASecondModule)
{
    auto first = startSim({"--no-drift", "--set", "0x00DC=0x11", "--set", "0x02F9=-15", "--set", "0x0384=1", "--set",
                           "0x03AC=1234", "--set", "0x025A=0", "--set", "0x001E=4"},
                          "first.log");
    auto second = startSim({"--no-drift"}, "second.log");
    Result r = run({"dump", "-p", path(first->slavePath), "-a", "4", "--output", "first.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    QFile dumped(m_dir.filePath("first.json"));
    ASSERT_TRUE(dumped.open(QIODevice::ReadOnly));
    const std::string profile = dumped.readAll().toStdString();
    const QJsonObject parameters = QJsonDocument::fromJson(QByteArray::fromStdString(profile))["parameters"].toObject();
    EXPECT_EQ(parameters["ch1.type"], QJsonObject({{"value", "J"}, {"code", 17}})) << profile;
    EXPECT_EQ(parameters["ch1.temperature"],
              QJsonObject({{"value", 23.5}, {"code", 235}, {"unit", "℃"}, {"read-only", true}}))
        << profile;

    r = run({"apply", "-p", path(second->slavePath), "--verify", "first.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Only what differs, and the station is left alone without --line.
    EXPECT_EQ(r.out, "ch1.type             PT100 -> J\n"
                     "ch2.offset           0.0 -> -1.5 ℃\n"
                     "ch3.enable           开启 -> 关闭\n"
                     "relay1.mode          报警模式 -> 温控模式\n"
                     "relay1.high          100.0 -> 123.4 ℃\n");
    EXPECT_NE(r.err.find("station, baud, stop-bits, parity left as they are (--line writes them)"), std::string::npos);

    r = run({"apply", "-p", path(second->slavePath), "first.json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("already holds the profile's values"), std::string::npos);

    r = run({"apply", "-p", path(second->slavePath), "--line", "first.json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "station              1 -> 4\n");

    // Its line settings take effect at the restart; then it answers at station 4 as the first does.
    ASSERT_EQ(run({"restart", "-p", path(second->slavePath)}).status, 0);
    r = run({"dump", "-p", path(second->slavePath), "-a", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, profile);
}

TEST_F(CliProgram, WatchTakesCountSamplesAndStopsAtCtrlC)
{
    auto sim = startSim({"--no-drift", "--open-sensor", "2"});
    const QString port = path(sim->slavePath);
    Result r = run({"watch", "-p", port, "-n", "3", "-i", "100"});
    // The open sensor is said once, not at each sample, and makes the status 5.
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_EQ(r.err, "mv48t: watch: ch2.temperature reads the module's sensor-error code: check the sensor and "
                     "its wiring\n");
    const auto lines = QString::fromStdString(r.out).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << r.out;
    EXPECT_TRUE(lines[0].startsWith("time ")) << r.out;
    for (int i = 1; i < 4; ++i)
        EXPECT_TRUE(
            QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} +23\.5 ℃ +错误 +22\.8 ℃ +25\.3 ℃ +31\.0 ℃$)")
                .match(lines[i])
                .hasMatch())
            << lines[i].toStdString();
    // Each value starts under its name on a terminal, where a Chinese character takes two columns.
    const auto columnOf = [](const QString& line, const QString& text) {
        return displayWidth(line.left(line.indexOf(text)));
    };
    EXPECT_EQ(columnOf(lines[1], "错误"), columnOf(lines[0], "ch2.temperature")) << r.out;
    EXPECT_EQ(columnOf(lines[1], "22.8"), columnOf(lines[0], "ch3.temperature")) << r.out;

    r = run({"watch", "-p", port, "-n", "2", "-i", "50", "--csv"});
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_TRUE(QRegularExpression(
                    R"(^time,ch1.temperature,ch2.temperature,ch3.temperature,ch4.temperature,module-temperature\n)"
                    R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d,23.5,,22.8,25.3,31.0\n){2}$)")
                    .match(QString::fromStdString(r.out))
                    .hasMatch())
        << r.out;

    r = run({"watch", "-p", port, "-i", "100", "--json"}, SIGINT);
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_NE(r.out.find("\"ch2.temperature\":null,\"ch3.temperature\":22.8"), std::string::npos) << r.out;
}

// The module's line goes away (its pseudo-terminal closes, as an adapter pulled) and comes back
// under the same name: watch tells of each once and samples on, with no empty rows.
TEST_F(CliProgram, WatchTellsOfALostDeviceOnceAndGoesOnWhenItIsBack)
{
    const QString link = m_dir.filePath("tty");
    auto sim = startSim({"--no-drift", "--link", link});
    Running watch;
    start(watch.process, {"watch", "-p", link, "-i", "100"});
    const auto rows = [&] { return std::count(watch.out.begin(), watch.out.end(), '\n'); };
    ASSERT_TRUE(watch.until([&] { return rows() >= 3; })) << watch.err;
    ASSERT_EQ(sim->stop(), 0); // the terminal closes, and the link goes with it
    ASSERT_TRUE(watch.until([&] { return watch.err.find("lost") != std::string::npos; })) << watch.err;
    auto back = startSim({"--no-drift", "--link", link}, "back.log");
    ASSERT_TRUE(watch.until([&] { return watch.err.find("is back") != std::string::npos; })) << watch.err;
    const auto rowsBefore = rows();
    ASSERT_TRUE(watch.until([&] { return rows() > rowsBefore; }));
    watch.signal(SIGINT);
    EXPECT_EQ(watch.finish(5000), 1) << "samples went missing";
    const std::string name = link.toStdString();
    EXPECT_EQ(watch.err, "mv48t: watch: lost " + name
                             + ": the device went away; opening it again every 100 ms\n"
                               "mv48t: watch: "
                             + name + " is back\n");
    const QStringList lines = QString::fromStdString(watch.out).split('\n', Qt::SkipEmptyParts);
    for (qsizetype i = 1; i < lines.size(); ++i)
        EXPECT_TRUE(
            QRegularExpression(R"(^\S+ \S+ +23\.5 ℃ +24\.1 ℃ +22\.8 ℃ +25\.3 ℃ +31\.0 ℃$)").match(lines[i]).hasMatch())
            << lines[i].toStdString();
}

// A stop signal ends a command at its next request boundary, at once even in a long wait for a
// reply; the program says what it left undone and exits 130 for SIGINT, 143 for SIGTERM.
TEST_F(CliProgram, StopSignalsEndACommandAtARequestBoundary)
{
    QFile profile(m_dir.filePath("profile.json"));
    ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
    profile.write(R"({"profile": "mv48t", "version": 1, "parameters": {"ch1.type": {"value": "K"},
        "ch2.type": {"value": "K"}, "ch3.type": {"value": "K"}, "ch4.type": {"value": "K"},
        "relay1.mode": {"value": 1}, "relay2.mode": {"value": 1}}})");
    profile.close();
    struct Case {
        const char* name;
        QStringList sim;
        QStringList arguments; // the module's line follows them
        int heardBefore;       // the frames the module hears before the signal
        int signal;
        int status;
        const char* message;
    };
    const QStringList slow = {"--no-drift", "--delay", "150"};
    // clang-format off
    const std::vector<Case> cases = {
        {"GetWithALongTimeout", {"--fault", "silent"}, {"get", "--timeout", "60000", "--retries", "100", "all"}, 1, SIGTERM,
         143, "mv48t: get: terminated; not read: station, baud, "},
        {"RestartWaitingForItsAnswer", {"--fault", "silent"}, {"restart", "--timeout", "60000"}, 1, SIGINT, 130,
         "mv48t: restart: interrupted; restart sent, its answer not awaited\n"},
        {"DumpHalfRead", slow, {"dump", "--output", "dumped.json"}, 2, SIGINT, 130,
         "mv48t: dump: interrupted; no profile written\n"},
        // Two reads, then the writes.
        {"ApplyAfterAWrite", slow, {"apply", "profile.json"}, 4, SIGINT, 130, "mv48t: apply: interrupted; "},
    };
    // clang-format on
    for (const Case& c : cases) {
        const QString log = QString(c.name) + ".log";
        auto sim = startSim(c.sim, log);
        Running program;
        start(program.process, QStringList(c.arguments) << "-p" << path(sim->slavePath));
        ASSERT_TRUE(program.until([&] { return static_cast<int>(heard(log).size()) >= c.heardBefore; })) << c.name;
        QElapsedTimer stopping;
        stopping.start();
        program.signal(c.signal);
        EXPECT_EQ(program.finish(5000), c.status) << c.name << "\n" << program.err;
        EXPECT_LT(stopping.elapsed(), 2000) << c.name;
        EXPECT_NE(program.err.find(c.message), std::string::npos) << c.name << "\n" << program.err;
        const std::vector<ByteArray> frames = heard(log);
        // Nothing more goes out, and what went out went whole.
        EXPECT_LE(frames.size(), static_cast<std::size_t>(c.heardBefore + 1)) << c.name;
        for (const ByteArray& frame : frames)
            EXPECT_TRUE(Modbus::crcHolds(frame)) << c.name << ": " << GetHEXString(frame);
        if (c.arguments.front() == "apply") {
            // The writes made are those printed, and the one whose answer was not waited for.
            const auto printed = std::count(program.out.begin(), program.out.end(), '\n');
            const bool unanswered = program.err.find("sent, its answer not awaited") != std::string::npos;
            EXPECT_EQ(static_cast<long>(frames.size()) - 2, printed + (unanswered ? 1 : 0))
                << program.out << program.err;
            EXPECT_NE(program.err.find("not written: "), std::string::npos) << program.err;
        }
    }
    EXPECT_FALSE(QFile::exists(m_dir.filePath("dumped.json")));
}

// A stop while a station's write awaits its answer: that station is named with what it took, the
// later ones as not tried.
TEST_F(CliProgram, ApplyToStationsStoppedTellsWhatTheStationTook)
{
    QFile profile(m_dir.filePath("profile.json"));
    ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
    profile.write(R"({"profile": "mv48t", "version": 1, "parameters": {"ch1.type": {"value": "J"},
        "relay1.high": {"value": 123.4}}})");
    profile.close();
    auto sim = startSim({"--module", "1", "--module", "2", "--module", "3", "--no-drift", "--delay", "300"});
    Running program;
    start(program.process, {"apply", "-p", path(sim->slavePath), "profile.json", "--stations", "1-3", "--csv"});
    // Two reads, then the first write.
    ASSERT_TRUE(program.until([&] { return heard("sim.log").size() >= 3; }));
    program.signal(SIGINT);
    EXPECT_EQ(program.finish(5000), 130) << program.err;
    EXPECT_EQ(program.out.rfind("station,result,written,why\n1,failed,", 0), 0u) << program.out;
    EXPECT_NE(program.out.find("interrupted"), std::string::npos) << program.out;
    EXPECT_EQ(std::count(program.out.begin(), program.out.end(), '\n'), 2) << program.out;
    EXPECT_NE(program.err.find("apply: stations 2, 3 not tried\n"), std::string::npos) << program.err;
    EXPECT_NE(program.err.find("apply: the profile is on no station; station 1 failed\n"), std::string::npos)
        << program.err;
}

// Whether the program's main thread has waited in the system call for 100 ms, as /proc tells.
bool waitsIn(const QProcess& process, long call)
{
    const QString file = QString("/proc/%1/syscall").arg(process.processId());
    for (int still = 0, tries = 0; tries < 500; ++tries) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        still = f.readAll().split(' ').front().toLong() == call ? still + 1 : 0;
        if (still == 5)
            return true;
        QThread::msleep(20);
    }
    return false;
}

// A stop signal ends a wait for a file as it ends one for the module.
TEST_F(CliProgram, StopSignalsEndAWaitForAFile)
{
    auto sim = startSim({"--no-drift"});
    ASSERT_EQ(::mkfifo(m_dir.filePath("fifo").toLocal8Bit().constData(), 0600), 0);
    struct Case {
        QStringList arguments;
        long call; // the wait
        const char* message;
    };
    // clang-format off
    const std::vector<Case> cases = {
        // A FIFO without a reader, whose open waits for one.
        {{"dump", "--output", "fifo"}, SYS_openat, "mv48t: dump: interrupted; no profile written\n"},
        // Standard input, which the test keeps open and empty.
        {{"apply", "-"}, SYS_read, "mv48t: apply: interrupted; nothing written\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        Running program;
        start(program.process, QStringList(c.arguments) << "-p" << path(sim->slavePath));
        ASSERT_TRUE(waitsIn(program.process, c.call)) << c.arguments.join(' ').toStdString();
        program.signal(SIGINT);
        EXPECT_EQ(program.finish(5000), 130) << program.err;
        EXPECT_EQ(program.err, c.message);
    }
}

TEST_F(CliProgram, ExitStatusByKindOfOutcome)
{
    auto sim = startSim({"--no-drift"});
    auto silent = startSim({"--fault", "silent"}, "silent.log");
    const QString port = path(sim->slavePath);
    struct Case {
        QStringList arguments;
        int status;
        const char* message;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{"get", "-p", port, "baud"}, 0, ""},
        // The module refuses a wrong command code (exception 03), and does not answer another station.
        {{"restart", "-p", port, "--code", "0x1234"}, 1, "exception 03 (illegal data value): 01 86 03 02 61"},
        {{"get", "-p", port, "-a", "2", "--timeout", "100", "station"}, 1, "mv48t: station: no reply within 100 ms"},
        {{"get", "-p", path(silent->slavePath), "--timeout", "50", "--retries", "2", "baud"}, 1, "(3 attempts)"},
        {{"get", "-p", port, "-b", "19200", "--timeout", "100", "baud"}, 1, "no reply within 100 ms"},
        {{"get", "-p", port, "--stop-bits", "3", "baud"}, 2, "is not 1 or 2"},
        {{"get", "-p", port, "-b", "12345", "baud"}, 2, "cannot set 12345 bit/s; it sets 50, 75, 110, 134, 150, 300"},
        {{"get", "-p", m_dir.filePath("no-such-tty"), "baud"}, 3, "no-such-tty: no such device"},
        {{"get", "-p", m_dir.path(), "baud"}, 3, "not a serial device"},
        {{"get", "-p", m_dir.filePath(QString(300, u'a')), "baud"}, 3, "aaa: device path too long"},
        {{"get", "-p", "COM7", "baud"}, 3, "COM7 stands for no device in the port map"},
        // -o is the reply timeout: a file name there is no time, and nothing is written.
        {{"dump", "-o", "dumped.json"}, 2, "dump writes its profile to a file with --output dumped.json"},
    };
    // clang-format on
    writeWindowSettings(sim->slavePath);
    for (const Case& c : cases) {
        const Result r = run(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments.join(' ').toStdString() << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\n" << r.err;
    }
    // The retries went out: three requests heard by the silent module.
    EXPECT_EQ(framesHeard("silent.log"), 3);
    EXPECT_FALSE(QFile::exists(m_dir.filePath("dumped.json")));
}

// No module at the station: one request, one line with the hint, status 1.
TEST_F(CliProgram, NoModuleAtTheStationStopsAtTheFirstRequest)
{
    auto sim = startSim({"--no-drift"});
    writeWindowSettings(sim->slavePath);
    const Result r = run({"get", "all", "-a", "9", "--timeout", "100"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("no reply within 100 ms: no module answered at station 9 at 9600 bit/s (the rate a module "
                         "answered the window at) on COM1 ("
                         + sim->slavePath
                         + "); check the station (-a), the baud rate (-b) and the wiring, or find "
                           "the module with mv48t detect\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(framesHeard(), 1);
}

// Without -p the program uses the device the window opened last, or none: a port of the window's
// list that is busy now shifts the list's positions, never the device.
TEST_F(CliProgram, WithoutPortTheDeviceTheWindowOpenedLastOrNone)
{
    auto com1 = startSim({"--no-drift"}, "com1.log");
    auto com2 = startSim({"--no-drift"}, "com2.log");
    auto com3 = startSim({"--no-drift"}, "com3.log");
    const QString ports = QString("[Ports]\nCOM1=%1\nCOM2=%2\nCOM3=%3\n\n")
                              .arg(path(com1->slavePath), path(com2->slavePath), path(com3->slavePath));
    const QString twoPorts = QString("[Ports]\nCOM1=%1\nCOM2=%2\n\n").arg(path(com1->slavePath), path(com2->slavePath));
    const QString lastCom2 = QString("LastPortName=COM2\nLastPortDevice=%1\n").arg(path(com2->slavePath));
    struct Case {
        const char* name;
        QString settings;
        bool com2Busy;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"ThreePortsTheSecondBusy", ports + "[Config]\nComPort=1\nBaudrate=5\n" + lastCom2, true, 3,
         com2->slavePath + ": busy"},
        {"TwoPortsTheSecondBusy", twoPorts + "[Config]\nComPort=1\nBaudrate=5\n" + lastCom2, true, 3,
         com2->slavePath + ": busy"},
        {"DeviceGoneFromTheMap",
         twoPorts + "[Config]\nComPort=1\nBaudrate=5\nLastPortName=COM3\nLastPortDevice=" + path(com3->slavePath)
             + "\n",
         false, 3, "cannot open COM3 (" + com3->slavePath + "), the port the window opened last: no such device"},
        {"OnlyTheListPositionOfAnOlderVersion", ports + "[Config]\nComPort=1\nBaudrate=5\n", false, 2,
         "mv48t: no port saved: use -p PORT"},
        {"ThreePortsAllFree", ports + "[Config]\nComPort=1\nBaudrate=5\n" + lastCom2, false, 0,
         "mv48t: COM2 (" + com2->slavePath + ") at 9600 bit/s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeSettings(c.settings);
        Running holder;
        if (c.com2Busy) {
            start(holder.process, {"watch", "-p", path(com2->slavePath), "-i", "100"});
            ASSERT_TRUE(holder.until([&] { return !holder.out.empty(); }));
        }
        const Result r = run({"get", "station", "-v"});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\n" << r.err;
        EXPECT_EQ(r.out, c.status == 0 ? "station              1\n" : "");
        if (c.com2Busy) {
            holder.signal(SIGINT);
            EXPECT_EQ(holder.finish(5000), 0);
        }
    }
    // No other module heard a byte: not the next one in the window's list, not the one it names.
    EXPECT_EQ(framesHeard("com1.log"), 0);
    EXPECT_EQ(framesHeard("com3.log"), 0);
}

// The child's files end at 1024 bytes, as on a full disk: the program takes a write beyond as
// failed (EFBIG), not as the end (SIGXFSZ). The port's lock file still fits.
void fileSizeLimit()
{
    const rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

TEST_F(CliProgram, StandardOutputThatCannotBeWrittenIsAnError)
{
    auto sim = startSim({"--no-drift"});
    writeWindowSettings(sim->slavePath);
    struct Case {
        QStringList arguments;
        Output output;
        const char* reason;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{"dump"}, {"/dev/full", {}}, "No space left on device"},
        {{"get", "baud"}, {{}, [] { ::close(STDOUT_FILENO); }}, "Bad file descriptor"},
        {{"dump"}, {m_dir.filePath("full-disk.json"), fileSizeLimit}, "File too large"},
        {{"watch", "-i", "20"}, {m_dir.filePath("full-disk.txt"), fileSizeLimit}, "File too large"},
        // Without a count: watch stops at the failed write.
        {{"watch", "-i", "100"}, {"/dev/full", {}}, "No space left on device"},
    };
    // clang-format on
    int frames = 0;
    for (const Case& c : cases) {
        const Result r = run(c.arguments, 0, c.output);
        EXPECT_EQ(r.status, 4) << c.arguments.join(' ').toStdString() << "\n" << r.err;
        EXPECT_EQ(r.err, std::string("mv48t: cannot write to standard output: ") + c.reason + "\n");
        // A closed standard output is no way for the output onto the line: get asks its question only.
        if (c.arguments.front() == "get") {
            EXPECT_EQ(framesHeard() - frames, 1);
        }
        frames = framesHeard();
    }
}

TEST_F(CliProgram, FilesThatCannotBeReadOrWritten)
{
    auto sim = startSim({"--no-drift"});
    writeWindowSettings(sim->slavePath);
    ASSERT_EQ(::mkfifo(m_dir.filePath("fifo").toLocal8Bit().constData(), 0600), 0);
    struct Case {
        QStringList arguments;
        const char* message;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{"apply", "missing.json"}, "mv48t: apply: cannot read 'missing.json': No such file or directory\n"},
        // A FIFO without a writer, which an open would wait for.
        {{"apply", "fifo"}, "mv48t: apply: 'fifo' is not a regular file (give - for standard input)\n"},
        {{"apply", "config"}, "mv48t: apply: 'config' is not a regular file (give - for standard input)\n"},
        {{"dump", "--output", "missing/out.json"}, "mv48t: dump: cannot write 'missing/out.json': No such file or directory\n"},
        {{"dump", "--output", "config"}, "mv48t: dump: cannot write 'config': Is a directory\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        const Result r = run(c.arguments);
        EXPECT_EQ(r.status, 4) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
    }

    // A profile that does not fit on the disk leaves the old one as it was, and no temporary file.
    QFile kept(m_dir.filePath("kept.json"));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.write("{}\n");
    kept.close();
    ASSERT_TRUE(kept.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    const QStringList before = QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
    const Result r = run({"dump", "--output", "kept.json"}, 0, {{}, fileSizeLimit});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "mv48t: dump: cannot write 'kept.json': File too large\n");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "{}\n");
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System), before);
}

TEST_F(CliProgram, DumpWritesIntoWhatTheOutputNames)
{
    auto sim = startSim({"--no-drift"});
    writeWindowSettings(sim->slavePath);
    const Result expected = run({"dump"});
    ASSERT_EQ(expected.status, 0) << expected.err;
    const std::string profile = expected.out;

    // A link to the program's own standard output.
    ASSERT_TRUE(QFile::link("/proc/self/fd/1", m_dir.filePath("to-stdout")));
    Result r = run({"dump", "--output", "to-stdout"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, profile);
    EXPECT_EQ(QFileInfo(m_dir.filePath("to-stdout")).symLinkTarget(), "/proc/self/fd/1");

    // A FIFO that a reader has open.
    const QByteArray fifo = m_dir.filePath("fifo").toLocal8Bit();
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    r = run({"dump", "--output", "fifo"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string read(1 << 16, '\0');
    const ssize_t n = ::read(reader, read.data(), read.size());
    ::close(reader);
    EXPECT_EQ(read.substr(0, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), profile);

    // A file of this user's only stays so.
    QFile own(m_dir.filePath("own.json"));
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    own.close();
    ASSERT_TRUE(own.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    r = run({"dump", "--output", "own.json"});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat info {};
    ASSERT_EQ(::stat(m_dir.filePath("own.json").toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_TRUE(own.open(QIODevice::ReadOnly));
    EXPECT_EQ(own.readAll().toStdString(), profile);
}

TEST_F(CliProgram, PortInUseIsBusy)
{
    auto sim = startSim({});
    writeWindowSettings(sim->slavePath);
    QProcess holder;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
    holder.setProcessEnvironment(env);
    holder.start(MV48T_CLI_PROGRAM, {"watch", "-p", "COM1", "-i", "100"});
    ASSERT_TRUE(holder.waitForReadyRead(5000));
    const Result r = run({"get", "-p", "COM1", "baud"});
    EXPECT_EQ(r.status, 3);
    // The holder is named by its lock file.
    EXPECT_NE(r.err.find("busy (open in another program) (PID " + std::to_string(holder.processId()) + ": mv48t)"),
              std::string::npos)
        << r.err;
    ::kill(static_cast<pid_t>(holder.processId()), SIGINT);
    EXPECT_TRUE(holder.waitForFinished(5000));
    EXPECT_EQ(holder.exitCode(), 0);
}

TEST_F(CliProgram, PortsAndDetect)
{
    auto sim = startSim({"--baud", "1200"});
    writeWindowSettings(sim->slavePath);
    Result r = run({"ports", "--csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "port,device,by-id,adapter,opens,problem\nCOM1," + sim->slavePath + ",,,yes,\n");

    // 300 and 600 bit/s go unanswered; 1200 is the module's rate.
    r = run({"detect", "--timeout", "100", "-v"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "COM1  " + sim->slavePath + "  1200 bit/s  module answers\n");
    EXPECT_NE(r.err.find("TX 00 03 00 00 00 05 84 18"), std::string::npos) << r.err;
    // One probe at each rate up to the module's own.
    EXPECT_EQ(framesHeard(), 3);

    // A port given by its path is named by it.
    r = run({"ports", "-p", path(sim->slavePath), "--csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "port,device,by-id,adapter,opens,problem\n" + sim->slavePath + "," + sim->slavePath + ",,,yes,\n");
    r = run({"ports", "-p", path(sim->slavePath), "--json"});
    EXPECT_EQ(r.out.rfind("{\"ports\":[{\"port\":\"" + sim->slavePath + "\",", 0), 0u) << r.out;
    r = run({"detect", "-p", path(sim->slavePath), "--timeout", "100", "-b", "1200"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, sim->slavePath + "  1200 bit/s  module answers\n");
    r = run({"detect", "-p", path(sim->slavePath), "--timeout", "100", "-b", "1200", "--json"});
    EXPECT_EQ(r.out, "{\"found\":[{\"port\":\"" + sim->slavePath + "\",\"device\":\"" + sim->slavePath
                         + "\",\"baud\":1200}]}\n");

    r = run({"detect", "--timeout", "50", "-b", "9600"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no module answered"), std::string::npos);
}

// Registers by address for service work: each with its address and value in decimal and hex, and
// the map's name and value beside it; a write the map would not make asks for --force and sends
// nothing. The module of the simulator answers the registers of its map and refuses any other.
TEST_F(CliProgram, RegistersByAddress)
{
    auto sim = startSim({"--no-drift"});
    writeWindowSettings(sim->slavePath);
    struct Case {
        QStringList arguments;
        int status;
        std::string out;
        const char* err;
        ByteArray heard; // the request the module heard, without its CRC; empty for none
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{"read", "0x1E"}, 0, "0x001E    30  0x0001     1  station              1\n", "", {0x01, 0x03, 0x00, 0x1E, 0x00, 0x01}},
        {{"read", "8", "2", "--csv"}, 0,
         "address,address-hex,value,value-hex,name,text,unit\n8,0x0008,0,0x0000,stop-bits,1.0,\n"
         "9,0x0009,0,0x0000,parity,NONE,\n", "", {0x01, 0x03, 0x00, 0x08, 0x00, 0x02}},
        // Reserved registers the map has no name for.
        {{"read", "0", "2"}, 0, "0x0000     0  0x0000     0\n0x0001     1  0x0000     0\n", "",
         {0x01, 0x03, 0x00, 0x00, 0x00, 0x02}},
        // A temperature in hundredths takes two registers, decoded together.
        {{"read", "0x2A8", "2", "--json"}, 0,
         "{\"registers\":[{\"address\":680,\"address-hex\":\"0x02A8\",\"value\":0,\"value-hex\":\"0x0000\","
         "\"name\":\"ch1.temperature\",\"decoded\":23.5,\"text\":\"23.50\",\"unit\":\"℃\"},"
         "{\"address\":681,\"address-hex\":\"0x02A9\",\"value\":2350,\"value-hex\":\"0x092E\","
         "\"name\":\"ch1.temperature\",\"decoded\":null,\"text\":null}]}\n", "",
         {0x01, 0x03, 0x02, 0xA8, 0x00, 0x02}},
        // Registers 5 to 7 are none of the module's.
        {{"read", "0", "8"}, 1, "", "mv48t: read 0x0000 … 0x0007: exception 02 (illegal data address): 01 83 02 C0 F1\n",
         {0x01, 0x03, 0x00, 0x00, 0x00, 0x08}},
        {{"read", "0", "126"}, 2, "", "mv48t: read: '126' is not a count from 1 to 125\n", {}},
        {{"read", "0xFFFF", "2"}, 2, "", "go past 0xFFFF", {}},
        // Function 0x10 for two values; a negative value is its two's complement.
        {{"write", "0x3AC", "1205", "-50"}, 0,
         "0x03AC   940  0x04B5  1205  relay1.high          120.5 ℃  written\n"
         "0x03AD   941  0xFFCE 65486  relay2.high          -5.0 ℃  written\n", "",
         {0x01, 0x10, 0x03, 0xAC, 0x00, 0x02, 0x04, 0x04, 0xB5, 0xFF, 0xCE}},
        {{"read", "0x3AC", "2"}, 0,
         "0x03AC   940  0x04B5  1205  relay1.high          120.5 ℃\n"
         "0x03AD   941  0xFFCE 65486  relay2.high          -5.0 ℃\n", "", {0x01, 0x03, 0x03, 0xAC, 0x00, 0x02}},
        {{"write", "0x21", "5"}, 2, "",
         "mv48t: write: 0x0021 is hardware-id, which is read-only; --force writes it as it stands\n", {}},
        {{"write", "5", "1"}, 2, "", "mv48t: write: no register 0x0005 in the register map; --force writes it", {}},
        {{"write", "0x2F8", "500"}, 2, "", "mv48t: write: 0x02F8: ch1.offset: 50.0 lies outside -12.8 to 12.7", {}},
        {{"write", "0xDC", "0x0110"}, 2, "", "ch1.type does not take 0x0110 (the map writes K as 0x0010)", {}},
        {{"write", "0x1E", "70000"}, 2, "", "'70000' is not a register value from 0 to 65535 (or -32768 to -1)", {}},
        // Forced, the write goes out as it stands, and the module's refusal is told.
        {{"write", "0x21", "5", "--force"}, 1, "", "mv48t: write 0x0021: exception 02 (illegal data address)",
         {0x01, 0x06, 0x00, 0x21, 0x00, 0x05}},
        {{"write", "0x1E", "0", "--force"}, 1, "", "mv48t: write 0x001E: exception 03 (illegal data value)",
         {0x01, 0x06, 0x00, 0x1E, 0x00, 0x00}},
        // Function 06 for one value; the station takes effect at the module's restart.
        {{"write", "0x1E", "5"}, 0, "0x001E    30  0x0005     5  station              5  written\n",
         "mv48t: station: stored; the module uses them after it restarts", {0x01, 0x06, 0x00, 0x1E, 0x00, 0x05}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const std::size_t before = heard("sim.log").size();
        const Result r = run(c.arguments);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        const std::vector<ByteArray> frames = heard("sim.log");
        ASSERT_EQ(frames.size(), before + (c.heard.empty() ? 0 : 1));
        if (!c.heard.empty()) {
            EXPECT_EQ(GetHEXString(ByteArray(frames.back().begin(), frames.back().end() - 2)), GetHEXString(c.heard));
        }
    }
}

TEST_F(CliProgram, HelpOfEachCommand)
{
    for (const char* command :
         {"ports", "get", "set", "dump", "apply", "watch", "detect", "read", "write", "restart", "reset-comm"}) {
        const Result r = run({command, "--help"});
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_EQ(r.out.rfind(std::string("Usage: mv48t ") + command, 0), 0u) << r.out;
        // Every line fits 80 columns on a terminal.
        for (const QString& line : QString::fromStdString(r.out).split('\n'))
            EXPECT_LE(displayWidth(line), 80) << command << ": " << line.toStdString();
    }
    EXPECT_EQ(run({"frobnicate"}).status, 2);
}

} // namespace

namespace {

// The trace lines of -v that send this request.
std::size_t sent(const std::string& trace, const std::string& frame)
{
    std::size_t n = 0;
    for (std::size_t at = trace.find("  TX " + frame + "\n"); at != std::string::npos;
         at = trace.find("  TX " + frame + "\n", at + 1))
        ++n;
    return n;
}

} // namespace

// A lone module is found by one read at station 0 at each rate, and the sweep comes only where
// several answer at once; none found is status 1.
TEST_F(CliProgram, ScanFindsALoneModuleAtEachRateInOneRequestAndConfirmsItAtItsStation)
{
    auto sim = startSim({"--module", "7@19200,hardware-id=4660", "--no-drift"});
    Result r = run({"scan", "-p", path(sim->slavePath), "--all-rates", "-v"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, sim->slavePath + "  station 7    19200 bit/s  8N1  hardware id 4660   answers in "
                         + r.out.substr(r.out.find(" in ") + 4));
    const std::string stationZero = "00 03 00 1E 00 04 25 DE";
    const std::size_t rates = sent(r.err, stationZero);
    EXPECT_EQ(rates, 10u) << "each rate the serial library sets, once: " << r.err;
    EXPECT_EQ(sent(r.err, "07 03 00 1E 00 04 24 69"), 1u) << "the read that confirms it: " << r.err;
    EXPECT_EQ(static_cast<std::size_t>(framesHeard()), rates + 1) << "no request beyond those";
    EXPECT_NE(r.err.find("low-latency flag"), std::string::npos) << r.err;

    // The rate alone that is given, or the window's.
    r = run({"scan", "-p", path(sim->slavePath), "-b", "19200", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const QJsonObject found =
        QJsonDocument::fromJson(QByteArray::fromStdString(r.out))["found"].toArray().first().toObject();
    EXPECT_EQ(found["station"], 7);
    EXPECT_EQ(found["baud"], 19200);
    EXPECT_EQ(found["line"], "8N1");
    EXPECT_EQ(found["hardware-id"], 4660);
    EXPECT_TRUE(found["note"].isNull());
    writeWindowSettings(sim->slavePath, 19200);
    r = run({"scan", "--csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(QString::fromStdString(r.out).contains(",7,19200,8N1,4660,")) << r.out;
    writeWindowSettings(sim->slavePath, 9600);
    r = run({"scan", "-v"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(sent(r.err, stationZero), 1u) << r.err;
    EXPECT_NE(r.err.find("scan: no module answered at 9600 bit/s (the rate a module answered the window at)\n"),
              std::string::npos)
        << r.err;
}

// Modules at 1, 7, 7 and 12 garble each other's answers at station 0: the sweep finds 1 and 12,
// and tells the two at 7 as a collision, never as a find.
TEST_F(CliProgram, ScanSweepsWhereModulesCollide)
{
    auto sim = startSim({"--module", "1,hardware-id=101", "--module", "7", "--module", "7", "--module",
                         "12,hardware-id=112", "--no-drift"});
    const Result r = run({"scan", "-p", path(sim->slavePath), "-b", "9600", "--to", "20", "--csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    const QStringList rows = QString::fromStdString(r.out).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 4) << r.out;
    const QString port = path(sim->slavePath);
    EXPECT_EQ(rows[0], "port,station,baud,line,hardware-id,answer-ms,note");
    EXPECT_TRUE(rows[1].startsWith(port + ",1,9600,8N1,101,")) << r.out;
    EXPECT_EQ(rows[2], port + ",7,9600,8N1,,,several modules answer at station 7");
    EXPECT_TRUE(rows[3].startsWith(port + ",12,9600,8N1,112,")) << r.out;
    // Station 0, then 1 to 20.
    EXPECT_EQ(framesHeard(), 21);
}

// Ctrl-C ends the scan at its next request and keeps what it found.
TEST_F(CliProgram, ScanStoppedKeepsWhatItFound)
{
    auto sim = startSim({"--module", "1", "--module", "200", "--no-drift"});
    Running scan;
    start(scan.process, {"scan", "-p", path(sim->slavePath), "-b", "9600"});
    ASSERT_TRUE(scan.until([&] { return scan.out.find("station 1 ") != std::string::npos; })) << scan.err;
    scan.signal(SIGINT);
    EXPECT_EQ(scan.finish(5000), 130) << scan.err;
    EXPECT_EQ(QString::fromStdString(scan.out).count('\n'), 1) << scan.out;
    EXPECT_NE(scan.err.find("scan: interrupted; stopped before 9600 bit/s 8N1, station "), std::string::npos)
        << scan.err;
}

// One profile onto several modules of one line, each verified; the station that fails in the
// middle does not stop the others, and the summary and the status tell it.
TEST_F(CliProgram, ApplyToSeveralStationsGoesOnPastOneThatFails)
{
    auto source = startSim({"--no-drift", "--set", "0x00DC=0x11", "--set", "0x03AC=1234"}, "source.log");
    ASSERT_EQ(run({"dump", "-p", path(source->slavePath), "--output", "profile.json"}).status, 0);
    auto line = startSim({"--module", "1", "--module", "2", "--module", "4", "--no-drift"});
    const QString port = path(line->slavePath);

    Result r = run({"apply", "-p", port, "profile.json", "--stations", "1-2,3,4", "--timeout", "200", "--csv"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "station,result,written,why\n"
                     "1,applied,2,\n"
                     "2,applied,2,\n"
                     "3,failed,0,no module answered\n"
                     "4,applied,2,\n");
    EXPECT_NE(r.err.find("apply: the profile is on stations 1, 2, 4; station 3 failed"), std::string::npos) << r.err;
    for (const char* station : {"1", "2", "4"}) {
        r = run({"get", "-p", port, "-a", station, "ch1.type", "relay1.high", "--csv"});
        EXPECT_EQ(r.out, "name,value,unit,code\nch1.type,J,,17\nrelay1.high,123.4,℃,1234\n") << station;
    }

    // Once all hold it, nothing is written and every station took it.
    r = run({"apply", "-p", port, "profile.json", "--stations", "1,2,4"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "station 1    applied, 0 written\nstation 2    applied, 0 written\nstation 4    applied, 0 written\n");
}

namespace {

// The production line against the simulator, the next module put in by SIGUSR2 once a row is
// logged: killed while it configures the third, it leaves one whole row for each module done.
TEST_F(CliProgram, ProvisionKilledInTheMiddleLeavesARowPerModuleDone)
{
    auto sim = startSim({"--no-drift"});
    {
        QFile profile(m_dir.filePath("line.json"));
        ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
        profile.write(R"({"profile": "mv48t", "version": 1, "parameters": {"ch1.type": {"value": "K"}}})");
    }
    const QString log = m_dir.filePath("shift.csv");
    const auto rows = [&] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)
                                              : QStringList();
    };
    Running running;
    start(running.process,
          {"provision", "line.json", "-p", path(sim->slavePath), "--first-station", "5", "--log", log});
    for (int done = 1; done <= 2; ++done) {
        ASSERT_TRUE(running.until([&] { return rows().size() > done; })) << running.err;
        sim->signal(SIGUSR2);
    }
    ASSERT_TRUE(running.until([&] { return running.err.find("module 14974: configuring") != std::string::npos; }))
        << running.err;
    running.signal(SIGKILL);
    running.finish(5000);

    const QStringList lines = rows();
    ASSERT_EQ(lines.size(), 3) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0], "time,hardware-id,station,profile,result");
    EXPECT_TRUE(lines[1].endsWith(",14972,5,line.json,configured")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(",14973,6,line.json,configured")) << lines[2].toStdString();
}

} // namespace
