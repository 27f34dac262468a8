// The mv48t program over network lines, against peers no one here wrote: pymodbus's Modbus TCP
// server, and socat carrying RTU frames between a TCP port and the simulated module's
// pseudo-terminal; and against the simulated module listening as a gateway, for its faults.

#include "tests/net/PeerProgram.h"
#include "tests/net/TcpPeer.h"
#include "tests/sim/SimProgram.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

struct Result {
    int status = -1;
    std::string out;
    std::string err;
    qint64 ms = 0; // how long it ran
};

const QRegularExpression ModbusTcpName(QStringLiteral("mbtcp://127\\.0\\.0\\.1:(\\d+)"));

class NetworkProgram : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    void startProgram(QProcess& process, const QStringList& arguments)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", m_dir.filePath("config")); // no settings of the user's
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(m_dir.path());
        process.start(MV48T_CLI_PROGRAM, arguments);
        EXPECT_TRUE(process.waitForStarted(5000));
    }

    // Runs mv48t; nothing may hang: 10 s is far beyond any command here.
    Result run(const QStringList& arguments)
    {
        QProcess process;
        QElapsedTimer elapsed;
        elapsed.start();
        startProgram(process, arguments);
        EXPECT_TRUE(process.waitForFinished(10000)) << arguments.join(' ').toStdString();
        Result r;
        r.ms = elapsed.elapsed();
        r.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        r.out = process.readAllStandardOutput().toStdString();
        r.err = process.readAllStandardError().toStdString();
        return r;
    }

    static std::unique_ptr<PeerProgram> registersServer(QStringList arguments = {})
    {
        arguments.prepend(MV48T_REGISTERS_SERVER);
        auto server = std::make_unique<PeerProgram>(MV48T_PYTHON3, arguments, "mbtcp", ModbusTcpName);
        EXPECT_FALSE(server->name.empty()) << server->failure;
        return server;
    }

    static std::unique_ptr<PeerProgram> simulatedGateway(QStringList arguments)
    {
        arguments << "--listen"
                  << "mbtcp://127.0.0.1:0"
                  << "--no-drift"
                  << "--time-limit"
                  << "60";
        auto sim = std::make_unique<PeerProgram>(MV48T_SIM_PROGRAM, arguments, "mbtcp", ModbusTcpName);
        EXPECT_FALSE(sim->name.empty()) << sim->failure;
        return sim;
    }

    QString path(const char* name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace

// Each command of mv48t reads and writes pymodbus's register bank as it would the module, with
// the values it would show over the serial line.
TEST_F(NetworkProgram, EveryCommandOverModbusTcpToAServerOfPymodbus)
{
    const auto server = registersServer();
    const QString port = QString::fromStdString(server->name);

    // A network port is not said to open without a connect; --check connects.
    Result r = run({"ports", "-p", port});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, server->name) && contains(r.out, "Modbus TCP") && contains(r.out, "network, not tried"))
        << r.out;
    r = run({"ports", "-p", port, "--check"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Modbus TCP") && contains(r.out, "connects")) << r.out;

    r = run({"get", "-p", port, "station", "temperatures"});
    EXPECT_EQ(r.status, 5) << r.err; // ch3's sensor error
    EXPECT_EQ(r.out, "station              1\n"
                     "ch1.temperature      21.5 ℃\n"
                     "ch2.temperature      -3.3 ℃\n"
                     "ch3.temperature      错误\n"
                     "ch4.temperature      250.1 ℃\n"
                     "module-temperature   31.0 ℃\n");
    r = run({"get", "-p", port, "--hundredths", "ch4.temperature"});
    EXPECT_EQ(r.out, "ch4.temperature      250.07 ℃\n") << r.err;

    r = run({"set", "-p", port, "--verify", "ch1.offset=-1.5", "relay1.high=120.5", "ch2.type=K"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = run({"get", "-p", port, "ch1.offset", "relay1.high", "ch2.type"});
    EXPECT_EQ(r.out, "ch1.offset           -1.5 ℃\nrelay1.high          120.5 ℃\nch2.type             K\n") << r.err;

    r = run({"dump", "-p", port, "--output", path("profile.json")});
    EXPECT_EQ(r.status, 0) << r.err;
    r = run({"set", "-p", port, "ch1.offset=0"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = run({"apply", "-p", port, path("profile.json")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run({"get", "-p", port, "ch1.offset"}).out, "ch1.offset           -1.5 ℃\n");

    r = run({"watch", "-p", port, "-n", "2", "-i", "100", "--csv"});
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
    EXPECT_TRUE(contains(r.out, ",21.5,-3.3,,250.1")) << r.out;

    r = run({"detect", "-p", port});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "module answers")) << r.out;
}

// -v shows the frames the commands work with and the ADUs that carried them.
TEST_F(NetworkProgram, VerboseShowsTheAdusBesideTheFrames)
{
    const auto server = registersServer();
    const Result r = run({"get", "-v", "-p", QString::fromStdString(server->name), "station"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto at = [&](const char* line) { return r.err.find(line); };
    EXPECT_NE(at("MBAP TX 00 01 00 00 00 06 01 03 00 1E 00 01\n"), std::string::npos) << r.err;
    EXPECT_NE(at("TX 01 03 00 1E 00 01 E4 0C\n"), std::string::npos) << r.err;
    EXPECT_NE(at("MBAP RX 00 01 00 00 00 05 01 03 02 00 01\n"), std::string::npos) << r.err;
    EXPECT_NE(at("RX 01 03 02 00 01 79 84\n"), std::string::npos) << r.err;
    EXPECT_LT(at("MBAP RX"), at(" RX 01 03 02 00 01 79 84"));
}

// RTU over TCP as a serial device server carries it: socat between a TCP port and the simulated
// module's pseudo-terminal. A socat for each command, which ends with its connection: the terminal
// has one reader at a time.
TEST_F(NetworkProgram, RtuOverTcpThroughSocatToTheSimulatedModule)
{
    SimProgram module({"--no-drift", "--temp", "2=-3.25", "--log", path("sim.log")});
    ASSERT_FALSE(module.slavePath.empty());
    const auto throughSocat = [&](QStringList arguments) {
        PeerProgram socat("socat",
                          {"-d", "-d", "-t", "0", "TCP-LISTEN:0,bind=127.0.0.1,reuseaddr",
                           QStringLiteral("FILE:%1,rawer,b9600").arg(QString::fromStdString(module.slavePath))},
                          "rtu+tcp", QRegularExpression(R"(listening on AF=2 127\.0\.0\.1:(\d+))"),
                          PeerProgram::Output::Errors);
        EXPECT_FALSE(socat.name.empty()) << socat.failure;
        arguments << "-p" << QString::fromStdString(socat.name);
        const Result r = run(arguments);
        EXPECT_TRUE(socat.ends(5000));
        return r;
    };

    Result r = throughSocat({"get", "station", "ch1.temperature", "ch2.temperature"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "station              1\nch1.temperature      23.5 ℃\nch2.temperature      -3.3 ℃\n");
    r = throughSocat({"set", "--verify", "ch3.offset=2.5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(throughSocat({"get", "ch3.offset"}).out, "ch3.offset           2.5 ℃\n");

    // The module heard the frames as they were built: RTU, CRC and all.
    QFile log(path("sim.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("RX 01 06 02 FA 00 19 "));
}

// A module that answers every request after a delay longer than the timeout, behind a device
// server, and a gateway that answers one transaction late, right before the next: every value
// given is the module's, or its parameter is told as failed; apply --verify writes and verifies,
// or fails.
TEST_F(NetworkProgram, ASlowModuleOrALateGatewayGivesTheModulesValuesOrAnError)
{
    const QStringList get = {"get", "station", "ch1.type", "relay1.high", "relay1.low", "ch2.type", "relay2.low"};
    const auto prompt = simulatedGateway({});
    QStringList fast = get;
    fast << "-p" << QString::fromStdString(prompt->name);
    const Result expected = run(fast);
    ASSERT_EQ(expected.status, 0) << expected.err;
    ASSERT_EQ(run({"set", "-p", QString::fromStdString(prompt->name), "ch1.type=K", "relay1.low=12.5"}).status, 0);
    ASSERT_EQ(run({"dump", "-p", QString::fromStdString(prompt->name), "--output", path("profile.json")}).status, 0);

    const QRegularExpression rtuOverTcpName(QStringLiteral("rtu\\+tcp://127\\.0\\.0\\.1:(\\d+)"));
    const struct {
        const char* name;
        QStringList sim;
        const char* kind;
        QStringList timing;
    } cases[] = {
        {"a module behind a device server, 150 ms slow",
         {"--listen", "rtu+tcp://127.0.0.1:0", "--delay", "150"},
         "rtu+tcp",
         {"--timeout", "60", "--retries", "2"}},
        {"a gateway that answers every second request late",
         {"--listen", "mbtcp://127.0.0.1:0", "--fault", "late"},
         "mbtcp",
         {"--timeout", "150", "--retries", "0"}},
        {"the same, with a retry",
         {"--listen", "mbtcp://127.0.0.1:0", "--fault", "late"},
         "mbtcp",
         {"--timeout", "150", "--retries", "1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PeerProgram sim(MV48T_SIM_PROGRAM,
                              QStringList(c.sim) << "--no-drift"
                                                 << "--time-limit"
                                                 << "60",
                              c.kind, std::string(c.kind) == "mbtcp" ? ModbusTcpName : rtuOverTcpName);
        ASSERT_FALSE(sim.name.empty()) << sim.failure;
        const QString port = QString::fromStdString(sim.name);
        const Result r = run(QStringList(get) << "-p" << port << c.timing);
        std::size_t given = 0;
        for (const QString& line : QString::fromStdString(r.out).split('\n', Qt::SkipEmptyParts)) {
            EXPECT_TRUE(contains(expected.out, line.toStdString() + "\n")) << line.toStdString() << "\n" << r.err;
            ++given;
        }
        EXPECT_EQ(r.status == 0, given == static_cast<std::size_t>(get.size() - 1)) << r.out << r.err;

        const Result applied = run(QStringList{"apply", "-p", port, "--verify", path("profile.json")} << c.timing);
        if (applied.status == 0) {
            const Result now = run({"get", "-p", port, "--timeout", "500", "--retries", "1", "ch1.type", "relay1.low"});
            EXPECT_EQ(now.out, "ch1.type             K\nrelay1.low           12.5 ℃\n") << now.err;
        } else {
            EXPECT_FALSE(applied.err.empty());
        }
        EXPECT_FALSE(contains(applied.out + applied.err, "already holds")) << applied.out << applied.err;
    }
}

// Each way a network line fails is said, in a bounded time, with its exit status.
TEST_F(NetworkProgram, EachFaultIsReportedAndNothingHangs)
{
    // Through the same gateway a read of an absent unit says what the gateway means, as the window does.
    const auto gateway = simulatedGateway({"--station", "7", "--gateway-timeout", "0"});
    const Result absent = run({"get", "-p", QString::fromStdString(gateway->name), "-a", "9", "station"});
    EXPECT_EQ(absent.status, 1) << absent.err;
    EXPECT_TRUE(contains(absent.err, "exception 0B (gateway target device failed to respond)")) << absent.err;

    const std::string refused = "mbtcp://127.0.0.1:" + std::to_string(RefusingPort());
    const auto silent = simulatedGateway({"--fault", "silent"});
    const auto dropping = simulatedGateway({"--fault", "drop"});
    const auto wrongId = registersServer({"--wrong-transaction-id"});
    const struct {
        const char* name;
        std::string port;
        int status;
        std::vector<std::string> said; // on standard error
        // clang-format off
    } cases[] = {
        {"a host that does not resolve", "mbtcp://gateway.invalid", 3,
         {"mv48t: cannot open mbtcp://gateway.invalid: host name not resolved ("}},
        {"a refused port", refused, 3,
         {"mv48t: cannot open " + refused + ": connection refused (check the address and the port)\n"}},
        {"a server that never answers", silent->name, 1,
         {"mv48t: station: no reply within 300 ms: no module answered at station 1"}},
        {"a server that closes in the middle of the reply", dropping->name, 1,
         {"mv48t: station: the port failed (" + dropping->name + ": connection lost; the next request connects "
          "again (closed by the peer))\n"}},
        {"a reply under another transaction id", wrongId->name, 1,
         {"mv48t: " + wrongId->name + ": dropped a reply whose transaction id 0002 answers no request: "
          "00 02 00 00 00 05 01 03 02 00 01\n",
          "mv48t: station: no reply within 300 ms"}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = run({"get", "-p", QString::fromStdString(c.port), "--timeout", "300", "station"});
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const std::string& line : c.said)
            EXPECT_TRUE(contains(r.err, line)) << "wanted: " << line << "\ngot: " << r.err;
        EXPECT_LT(r.ms, 5000);
    }
}

// watch goes on across a dropped connection: it is told once, and the next sample connects anew
// once the server answers again.
TEST_F(NetworkProgram, WatchConnectsAgainOnceTheServerIsBack)
{
    const auto sim = simulatedGateway({"--fault", "none,drop,none"});
    QProcess watch;
    std::string out, err;
    startProgram(watch, {"watch", "-p", QString::fromStdString(sim->name), "-i", "100", "--csv"});
    const auto until = [&](const std::function<bool()>& holds) {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!holds() && elapsed.elapsed() < 10000 && watch.state() == QProcess::Running) {
            watch.waitForReadyRead(20);
            out += watch.readAllStandardOutput().toStdString();
            err += watch.readAllStandardError().toStdString();
        }
        return holds();
    };
    const auto rows = [&] { return std::count(out.begin(), out.end(), '\n'); };
    ASSERT_TRUE(until([&] { return rows() >= 3; })) << err;
    sim->signal(SIGUSR1); // drop
    ASSERT_TRUE(until([&] { return contains(err, "connection lost"); })) << err;
    sim->signal(SIGUSR1); // none
    const auto rowsAfterLoss = rows();
    ASSERT_TRUE(until([&] { return rows() >= rowsAfterLoss + 2; })) << err;
    watch.terminate();
    watch.waitForFinished(5000);
    EXPECT_TRUE(contains(err, "mv48t: watch: lost " + sim->name + ": connection lost")) << err;
    EXPECT_TRUE(contains(err, "mv48t: watch: " + sim->name + " is back")) << err;
    EXPECT_TRUE(contains(out.substr(out.rfind('\n', out.size() - 2)), ",23.5,24.1,22.8,25.3,31.0")) << out;
}

// A network line is scanned and detected once, whatever rates and parities are asked: the device
// server or gateway has its own, and nothing the program prints names a rate.
TEST_F(NetworkProgram, ScanAndDetectGoOverANetworkLineOnce)
{
    const QRegularExpression rtuOverTcpName(QStringLiteral("rtu\\+tcp://127\\.0\\.0\\.1:(\\d+)"));
    const auto gateway = simulatedGateway({"--station", "7", "--baud", "19200"});
    PeerProgram server(
        MV48T_SIM_PROGRAM,
        {"--listen", "rtu+tcp://127.0.0.1:0", "--station", "7", "--baud", "19200", "--no-drift", "--time-limit", "60"},
        "rtu+tcp", rtuOverTcpName);
    ASSERT_FALSE(server.name.empty()) << server.failure;
    for (const std::string& name : {gateway->name, server.name}) {
        const QString port = QString::fromStdString(name);
        Result r = run({"scan", "-p", port, "--all-rates", "-P", "all", "--csv", "-v"});
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(r.out.rfind("port,station,baud,line,hardware-id,answer-ms,note\n" + name + ",7,,,", 0), 0u) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
        const auto reads = [&](const std::string& text) {
            std::size_t n = 0;
            for (std::size_t at = text.find(" TX 00 03 00 1E 00 04 25 DE"); at != std::string::npos;
                 at = text.find(" TX 00 03 00 1E 00 04 25 DE", at + 1))
                ++n;
            return n;
        };
        EXPECT_EQ(reads(r.err), 1u) << "one read at station 0, not one a rate: " << r.err;
        EXPECT_FALSE(contains(r.out + r.err, "bit/s")) << r.err;

        r = run({"detect", "-p", port, "-v"});
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(r.out, name + "  module answers\n");
        EXPECT_FALSE(contains(r.err, "bit/s")) << r.err;

        r = run({"get", "-p", port, "-a", "7", "-v", "station"});
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_TRUE(contains(r.err, "mv48t: " + name + ", a network line")) << r.err;
        EXPECT_FALSE(contains(r.err, "bit/s")) << r.err;
    }
}

// A gateway that answers every absent unit with exception 0B, at once or after its own wait: the
// scan takes it for silence and finds the module alone. A port that does not connect is no rate
// the port refuses.
TEST_F(NetworkProgram, ScanTakesAGatewaysTargetFailedForSilence)
{
    for (const char* timeoutMs : {"0", "100"}) {
        SCOPED_TRACE(timeoutMs);
        const auto gateway = simulatedGateway({"--station", "7", "--gateway-timeout", timeoutMs});
        const Result r = run({"scan", "-p", QString::fromStdString(gateway->name), "--to", "12", "--csv"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind("port,station,baud,line,hardware-id,answer-ms,note\n" + gateway->name + ",7,,,", 0), 0u)
            << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    }
    // Through the same gateway a read of an absent unit says what the gateway means, as the window does.
    const auto gateway = simulatedGateway({"--station", "7", "--gateway-timeout", "0"});
    const Result absent = run({"get", "-p", QString::fromStdString(gateway->name), "-a", "9", "station"});
    EXPECT_EQ(absent.status, 1) << absent.err;
    EXPECT_TRUE(contains(absent.err, "exception 0B (gateway target device failed to respond)")) << absent.err;

    const std::string refused = "mbtcp://127.0.0.1:" + std::to_string(RefusingPort());
    const Result r = run({"scan", "-p", QString::fromStdString(refused)});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(contains(r.err, "mv48t: scan: cannot use " + refused + ": connection refused")) << r.err;
    EXPECT_FALSE(contains(r.err, "skipped")) << r.err;
}
