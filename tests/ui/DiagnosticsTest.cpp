#include "settings/SavedSettings.h"
#include "tests/ui/WindowFixture.h"
#include "ui/MonitorPane.h"
#include "ui/TrafficLog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The status line once replies come again.
const QRegularExpression LineWorks(R"(^COM1: 通信正常 \(最后应答 \d\d:\d\d:\d\d\)$)");

// A window on an open port whose module echoes every write, for what the window says about
// requests beyond their frames.
class Diagnostics : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        loadWindow();
        openPort();
        control<QLineEdit>("Slaveaddr")->setText("1");
        sio.onWrite = [this](int, const ByteArray& request) {
            if (request.size() == 8 && request[1] == 0x06 && request[0] != 0xEE)
                clock.schedule(10, [this, request] { sio.feed(request); });
        };
    }
    QString status() { return control<QLabel>("lblStatus")->text(); }
    void clickStatusLine()
    {
        QLabel* line = control<QLabel>("lblStatus");
        const QPointF at(2, 2);
        QMouseEvent press(QEvent::MouseButtonPress, at, line->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, line->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(line, &press);
        QApplication::sendEvent(line, &release);
    }
    void press(const char* name)
    {
        button(name).click();
        clock.advance(1000);
    }
};

} // namespace

TEST_F(Diagnostics, ARequestWithoutReplyIsNamedInTheMonitorAndTheStatusLine)
{
    press("Command20");
    EXPECT_TRUE(window->monitorText().endsWith("发送: \r\n01 03 00 1E 00 01 E4 0C\r\n无应答 (1000 ms)\r\n"));
    EXPECT_EQ(status(), "COM1: 无应答: 请检查站地址、波特率和接线");
    EXPECT_EQ(control<QLineEdit>("fhGPRSaddr")->text(), " ") << "the box stays as the press left it";
}

// A good reply replaces what the line had wrong; what the user did last stays named while it is so.
TEST_F(Diagnostics, TheStatusLineTellsWhatIsTrueNow)
{
    press("Command20");
    EXPECT_EQ(status(), "COM1: 无应答: 请检查站地址、波特率和接线");
    clock.advance(1000); // a late reply to it is no longer waited for
    button("Command41").click();
    sio.feed(WithCrc("01 03 02 00 EB"));
    clock.advance(1000);
    EXPECT_TRUE(LineWorks.match(status()).hasMatch()) << status().toStdString();

    // The offset write goes to station 00: its echo does not take the warning away, the next press does.
    list("CHx").setCurrentIndex(0);
    control<QLineEdit>("TM_User_revise")->setText("1.5");
    press("Command10");
    EXPECT_EQ(status(), "站地址 00: 线上的每个模块都会执行此请求");
    button("Command41").click();
    EXPECT_TRUE(LineWorks.match(status()).hasMatch()) << status().toStdString();

    // A refusal by the module is about its request: the line works, and the next press clears it.
    clock.advance(2000);
    button("Command7").click();
    sio.feed(WithCrc("01 83 02"));
    clock.advance(1000);
    EXPECT_EQ(status(), "模块拒绝了请求: 异常码 02 (非法数据地址)");
    button("Command41").click();
    sio.feed(WithCrc("01 03 02 00 EB"));
    clock.advance(1000);
    EXPECT_TRUE(LineWorks.match(status()).hasMatch()) << status().toStdString();
}

TEST_F(Diagnostics, TheReplyTimeoutComesFromTheSettings)
{
    settings().setValue("Config/ReplyTimeoutMs", "250");
    loadWindow();
    openPort();
    button("Command20").click();
    clock.advance(250);
    EXPECT_TRUE(window->monitorText().endsWith("无应答 (250 ms)\r\n"));
}

TEST_F(Diagnostics, SettingsThatTakeEffectAtTheRestartAreSaidSo)
{
    const struct {
        const char* list; // selected before the press, or none
        int position;
        const char* button;
        const char* status;
        // clang-format off
    } writes[] = {
        {nullptr, 0, "Command21", "站地址 5 已写入: 模块在 \"重启模块\" 后使用"},
        {"bt", 6, "Command6", "波特率 19200 已写入: 模块在 \"重启模块\" 后使用"},
        {"usart_stop", 2, "Command64", "停止位 2.0 已写入: 模块在 \"重启模块\" 后使用"},
        {"usart_PS", 2, "Command60", "校验 EVEN 已写入: 模块在 \"重启模块\" 后使用"},
    };
    // clang-format on
    control<QLineEdit>("fhGPRSaddr")->setText("5");
    for (const auto& w : writes) {
        if (w.list)
            list(w.list).setCurrentIndex(w.position);
        press(w.button);
        EXPECT_EQ(status(), QString::fromUtf8(w.status));
    }
    press("Command38");
    EXPECT_EQ(status(), "模块现在使用: 站地址 5, 19200 bit/s, 8E2: 请关闭串口, 选择新波特率后重新打开");

    // After the restart only what is written anew counts; the rest is the PC's own.
    press("Command21");
    press("Command38");
    EXPECT_EQ(status(), "模块现在使用: 站地址 5, 9600 bit/s, 8N1: 请把站地址改为 5");
    press("Command38");
    EXPECT_EQ(status(), "模块现在使用: 站地址 1, 9600 bit/s, 8N1");
}

TEST_F(Diagnostics, ARequestToStation00IsSaidToReachEveryModule)
{
    for (const char* station : {"0", "000"}) {
        control<QLineEdit>("Slaveaddr")->setText(station);
        button("Command29").click();
        EXPECT_EQ(status(), "站地址 00: 线上的每个模块都会执行此请求") << station;
        clock.advance(2000);
    }
    // The offset write goes to station 00 whatever the station box holds.
    control<QLineEdit>("Slaveaddr")->setText("1");
    list("CHx").setCurrentIndex(0);
    control<QLineEdit>("TM_User_revise")->setText("1.5");
    button("Command10").click();
    EXPECT_EQ(status(), "站地址 00: 线上的每个模块都会执行此请求");
}

// The station box starts at 0, which every module on the line takes: the status line says so from
// the start, whatever else it says, and for as long as the box means 00.
TEST_F(Diagnostics, TheStatusLineSaysBeforeAnyPressThatStation0ReachesEveryModule)
{
    loadWindow(); // as it starts, without the fixture's station 1
    openPort();
    const QString note = QStringLiteral("站地址 0: 写入线上每个模块");
    auto* label = control<QLabel>("lblStationZero");
    const auto shown = [&] { return window->stationZeroNote(); };
    EXPECT_EQ(shown(), note);
    EXPECT_FALSE(label->isHidden());
    EXPECT_EQ(label->text(), note);
    EXPECT_FALSE(label->geometry().intersects(control<QLabel>("lblStatus")->geometry()));
    EXPECT_FALSE(label->geometry().intersects(button("cmdRecorder").geometry()));

    const struct {
        const char* text;
        bool note;
        // clang-format off
    } cases[] = {
        {"1", false}, {" 0 ", true}, {"00", true}, {"", false}, {"256", false}, {"abc", false}, {"255", false}, {"0", true},
    };
    // clang-format on
    for (const auto& c : cases) {
        control<QLineEdit>("Slaveaddr")->setText(c.text);
        EXPECT_EQ(shown(), c.note ? note : QString()) << '"' << c.text << '"';
        EXPECT_EQ(label->isHidden(), !c.note) << '"' << c.text << '"';
    }

    // It stands beside the port's state and the notes of presses, and the note after a write stays.
    button("Command29").click();
    EXPECT_EQ(status(), "站地址 00: 线上的每个模块都会执行此请求");
    EXPECT_EQ(shown(), note);
    control<QLineEdit>("Slaveaddr")->setText("1");
    EXPECT_GT(control<QLabel>("lblStatus")->width(), 0);
}

TEST_F(Diagnostics, TheMonitorIsSavedAsShown)
{
    press("Command20");
    const QString path = settingsDir.filePath("monitor.txt");
    window->AskSavePath = [&](const QString&) { return path; };
    ASSERT_TRUE(window->saveMonitorTo(path));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), window->monitorText());
    EXPECT_FALSE(window->saveMonitorTo(settingsDir.filePath("no/such/folder/monitor.txt")));
    EXPECT_TRUE(status().startsWith("监视内容无法保存"));
}

// A session with a read, a write, an exception, a timeout and a bad frame, read back from the log.
TEST_F(Diagnostics, TheTrafficLogHoldsEveryFrameWithItsMeaning)
{
    const QString path = settingsDir.filePath("logs/traffic.log");
    settings().setValue("Log/File", path);
    window->setTrafficLogActive(true);
    ASSERT_TRUE(window->trafficLogActive());

    sio.onWrite = [this](int, const ByteArray& request) {
        if (request[1] == 0x06)
            clock.schedule(10, [this, request] { sio.feed(request); });
    };
    button("Command41").click();
    sio.feed(WithCrc("01 03 02 00 EB"));
    clock.advance(1000);
    control<QLineEdit>("fhGPRSaddr")->setText("5");
    press("Command21");
    button("Command7").click();
    sio.feed(WithCrc("01 83 02"));
    clock.advance(1000);
    press("Command65");
    button("Command55").click();
    sio.feed(GetByteArrForHexString("01 03 02 00 02 00 00").value());
    clock.advance(1000);
    window->setTrafficLogActive(false);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    for (QString& line : lines) {
        EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )").match(line).hasMatch())
            << line.toStdString();
        line = line.mid(24);
    }
    EXPECT_EQ(lines, (QStringList{
                         "TX 01 03 00 28 00 01 04 02  read ch1.temperature",
                         "RX 01 03 02 00 EB F8 0B  ch1.temperature = 23.5",
                         "TX 01 06 00 1E 00 05 29 CF  write station = 5",
                         "RX 01 06 00 1E 00 05 29 CF  station = 5 ok",
                         "TX 01 03 00 1F 00 01 B5 CC  read baud",
                         "RX 01 83 02 C0 F1  异常应答: 功能码 03, 异常码 02 (非法数据地址)",
                         "TX 01 03 00 08 00 01 05 C8  read stop-bits",
                         "-- 无应答 (1000 ms)  read stop-bits",
                         "TX 01 03 00 09 00 01 54 08  read parity",
                         "RX 01 03 02 00 02 00 00  已丢弃",
                     }));
}

// The log stops in the window when a line cannot be written, says so until the user acknowledges
// it or turns the log on again, and starts again with the next session: the settings keep what the
// user chose.
TEST_F(Diagnostics, ATrafficLogThatCannotWriteStopsAndSaysSoUntilAcknowledged)
{
    settings().setValue("Log/File", "/dev/full");
    window->setTrafficLogActive(true);
    ASSERT_TRUE(window->trafficLogActive());
    EXPECT_EQ(status(), "通信日志: /dev/full");

    button("Command41").click();
    EXPECT_EQ(status(), "通信日志已停止: /dev/full: No space left on device");
    EXPECT_FALSE(window->trafficLogActive());
    EXPECT_FALSE(control<MonitorPane>("txtMonitor")->trafficLogActive()) << "the menu entry is unchecked";
    EXPECT_TRUE(SavedSettings::TrafficLogEnabled(settings()));
    sio.feed(WithCrc("01 03 02 00 EB"));
    clock.advance(1000);

    // Later presses and replies stand behind it; a click on the line shows what they left.
    const QString stopped = status();
    control<QLineEdit>("fhGPRSaddr")->setText("5");
    press("Command21");
    EXPECT_EQ(status(), stopped);
    clickStatusLine();
    EXPECT_EQ(status(), "站地址 5 已写入: 模块在 \"重启模块\" 后使用");
    button("Command41").click();
    sio.feed(WithCrc("01 03 02 00 EB"));
    clock.advance(1000);
    EXPECT_TRUE(LineWorks.match(status()).hasMatch()) << status().toStdString();

    // Turned on again, the log says so; failing again, it stands until acknowledged once more.
    window->setTrafficLogActive(true);
    EXPECT_EQ(status(), "通信日志: /dev/full");
    button("Command41").click();
    EXPECT_EQ(status(), stopped);
    sio.feed(WithCrc("01 03 02 00 EB"));
    clock.advance(1000);
    window->setTrafficLogActive(true);
    EXPECT_EQ(status(), "通信日志: /dev/full");
}

TEST_F(Diagnostics, ATrafficLogThatCannotStartSaysWhyAndTheSettingsKeepTheChoice)
{
    settings().setValue("Log/File", settingsDir.path());
    const QString why = "通信日志无法打开: " + settingsDir.path() + ": Is a directory";
    window->setTrafficLogActive(true);
    EXPECT_FALSE(window->trafficLogActive());
    EXPECT_FALSE(control<MonitorPane>("txtMonitor")->trafficLogActive());
    EXPECT_EQ(status(), why);
    EXPECT_TRUE(SavedSettings::TrafficLogEnabled(settings()));

    // At the next start too, where the ports' problems share the status line.
    loadWindow();
    EXPECT_FALSE(window->trafficLogActive());
    EXPECT_EQ(status(), why);
    EXPECT_TRUE(SavedSettings::TrafficLogEnabled(settings()));
}

// A FIFO with a reader, which takes what the log writes.
class Fifo {
public:
    explicit Fifo(const QString& path) : m_path(QFile::encodeName(path))
    {
        EXPECT_EQ(::mkfifo(m_path.constData(), 0600), 0);
    }
    ~Fifo() { closeReader(); }
    void openReader() { m_reader = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }
    void closeReader()
    {
        if (m_reader >= 0)
            ::close(m_reader);
        m_reader = -1;
    }
    std::string read()
    {
        std::string text;
        char buf[4096];
        for (ssize_t n; (n = ::read(m_reader, buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<std::size_t>(n));
        return text;
    }
    bool isFifo() const
    {
        struct stat st {};
        return ::lstat(m_path.constData(), &st) == 0 && S_ISFIFO(st.st_mode);
    }

private:
    QByteArray m_path;
    int m_reader = -1;
};

Exchange::Traffic sentFrame()
{
    Exchange::Traffic sent;
    sent.bytes = WithCrc("01 03 00 28 00 04");
    return sent;
}

TEST(TrafficLogFile, ThatIsNoRegularFileKeepsItsNameAndTakesEveryLine)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("traffic.fifo");
    Fifo fifo(path);
    fifo.openReader();
    TrafficLog log(path.toStdString(), SavedSettings::MinTrafficLogBytes);
    ASSERT_TRUE(log.open()) << log.error();
    constexpr int Lines = 100; // several times the size limit, well within the FIFO's buffer
    for (int i = 0; i < Lines; ++i)
        ASSERT_TRUE(log.record(sentFrame())) << i << ": " << log.error();

    const std::string lines = fifo.read();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), Lines);
    EXPECT_TRUE(fifo.isFifo());
    EXPECT_FALSE(QFileInfo::exists(path + ".1"));
}

TEST(TrafficLogFile, AWriteThatFailsClosesTheLogWithTheReason)
{
    TrafficLog full("/dev/full");
    ASSERT_TRUE(full.open()) << full.error();
    EXPECT_FALSE(full.record(sentFrame()));
    EXPECT_FALSE(full.isOpen());
    EXPECT_EQ(full.error(), "No space left on device");
    EXPECT_FALSE(full.record(sentFrame()));

    // A FIFO whose reader has gone: the program goes on.
    QTemporaryDir dir;
    const QString path = dir.filePath("traffic.fifo");
    Fifo fifo(path);
    fifo.openReader();
    TrafficLog log(path.toStdString());
    ASSERT_TRUE(log.open()) << log.error();
    ASSERT_TRUE(log.record(sentFrame()));
    fifo.closeReader();
    EXPECT_FALSE(log.record(sentFrame()));
    EXPECT_FALSE(log.isOpen());
    EXPECT_EQ(log.error(), "Broken pipe");
}

// Each says the reason of the step that failed, at once.
TEST(TrafficLogFile, ThatCannotStartSaysWhy)
{
    QTemporaryDir dir;
    const QString readerless = dir.filePath("readerless.fifo");
    Fifo fifo(readerless);
    const struct {
        const char* name;
        std::string path;
        const char* error;
        // clang-format off
    } cases[] = {
        {"AFifoWithoutReader", readerless.toStdString(), "No such device or address"},
        {"AFolder", dir.path().toStdString(), "Is a directory"},
        // sysfs makes no folder of a user's: the reason is the folder's, not "No such file or directory".
        {"AFolderThatCannotBeMade", "/sys/mv48t-tool-test/traffic.log", "Operation not permitted"},
    };
    // clang-format on
    for (const auto& c : cases) {
        if (c.path.starts_with("/sys/") && !QFileInfo::exists("/sys/kernel"))
            continue; // without sysfs the folder would be made at the root
        TrafficLog log(c.path);
        EXPECT_FALSE(log.open()) << c.name;
        EXPECT_EQ(log.error(), c.error) << c.name;
    }
}

// The log's name a link to a file elsewhere: the link stays, and the file is rotated where it is.
TEST(TrafficLogFile, RotatesTheFileALinkPointsTo)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("logs"));
    const QString target = dir.filePath("logs/traffic.log");
    const QString link = dir.filePath("traffic.log");
    ASSERT_TRUE(QFile::link(target, link));
    constexpr std::uintmax_t Limit = 2000;
    TrafficLog log(link.toStdString(), Limit);
    ASSERT_TRUE(log.open()) << log.error();
    for (int i = 0; i < 500; ++i)
        ASSERT_TRUE(log.record(sentFrame())) << i << ": " << log.error();

    EXPECT_EQ(QFileInfo(link).symLinkTarget(), target);
    for (const QString& file : {target, target + ".1", target + ".2", target + ".3"}) {
        EXPECT_FALSE(QFileInfo(file).isSymLink()) << file.toStdString();
        EXPECT_GT(QFileInfo(file).size(), 0) << file.toStdString();
        EXPECT_LE(static_cast<std::uintmax_t>(QFileInfo(file).size()), Limit) << file.toStdString();
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::System), QStringList{"traffic.log"});
}

TEST(TrafficLogFile, RotatesWithinItsSizeLimit)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("traffic.log").toStdString();
    constexpr std::uintmax_t Limit = 2000;
    TrafficLog log(path, Limit);
    ASSERT_TRUE(log.open());
    Exchange::Traffic sent;
    sent.bytes = WithCrc("01 03 00 28 00 04");
    for (int i = 0; i < 500; ++i)
        log.record(sent);

    for (const std::string& file : {path, path + ".1", path + ".2", path + ".3"}) {
        QFile f(QString::fromStdString(file));
        ASSERT_TRUE(f.exists()) << file;
        EXPECT_LE(static_cast<std::uintmax_t>(f.size()), Limit) << file;
        EXPECT_GT(f.size(), 0) << file;
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path + ".4")));
}
