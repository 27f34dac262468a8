#include "ui/frmMain.h"

#include "detect/cAutoComm.h"
#include "device/DeviceLists.h"
#include "device/RegisterMap.h"
#include "device/ReplyDecoder.h"
#include "device/ReplyKinds.h"
#include "modbus/FrameCodec.h"
#include "modbus/Mbap.h"
#include "net/NetworkAddress.h"
#include "serial/LineSettings.h"
#include "serial/cComm.h"
#include "settings/SavedSettings.h"
#include "ui/AppInfo.h"
#include "ui/ControlTable.h"
#include "ui/ExchangeText.h"
#include "ui/FormBuilder.h"
#include "ui/MonitorPane.h"
#include "ui/PlainText.h"
#include "ui/PortProblemText.h"
#include "ui/StatusLine.h"
#include "ui/TrafficLog.h"
#include "ui/frmBusScan.h"
#include "ui/frmParameters.h"
#include "ui/frmRecorder.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTime>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

namespace {

// A line of port status below the window's controls, with buttons of its own at its right end.
constexpr int StatusLineHeight = 20;
constexpr int StatusLineMargin = 8;
constexpr int StatusButtonWidth = 72;
const QString StationZeroText = QStringLiteral("站地址 0: 写入线上每个模块");

QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

} // namespace

frmMain::frmMain(Sio& sio, const TickSource& ticks, const WindowTimerFactory& makeTimer, Notifier& notifier,
                 QSettings& settings, PortDescriber describePort, PortProblemSource portProblem,
                 PortDevicePath devicePath, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_sio(sio),
      m_ticks(ticks),
      m_makeTimer(makeTimer),
      m_notifier(notifier),
      m_settings(settings),
      m_describePort(std::move(describePort)),
      m_portProblem(std::move(portProblem)),
      m_devicePath(std::move(devicePath)),
      m_timerPCComm(makeTimer()),
      m_Timer1(makeTimer()),
      m_replyTimeout(makeTimer())
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(PlainText::WindowTitle(AppInfo::MainWindowCaption(SavedSettings::MakerUrl(settings))));
    setWindowIcon(AppInfo::ApplicationIcon());
    setFont(SongTiFont(frmMainFontPointSize));
    const QRect client = TwipsToPixels(frmMainClientArea).adjusted(0, 0, 0, StatusLineHeight);
    setFixedSize(client.size());
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - client.center());

    BuildControls(*this, frmMainControls());
    ComboPort = control<QComboBox>(QStringLiteral("ComboPort"));
    Combt = control<QComboBox>(QStringLiteral("Combt"));
    StopBit = control<QComboBox>(QStringLiteral("StopBit"));
    Parity = control<QComboBox>(QStringLiteral("Parity"));
    cmdOpenPort = control<QPushButton>(QStringLiteral("cmdOpenPort"));
    cmdClosePort = control<QPushButton>(QStringLiteral("cmdClosePort"));
    Command1 = control<QPushButton>(QStringLiteral("Command1"));
    bt = control<QComboBox>(QStringLiteral("bt"));
    fhGPRSaddr = control<QLineEdit>(QStringLiteral("fhGPRSaddr"));
    temp_High = control<QCheckBox>(QStringLiteral("temp_High"));
    txtMonitor = control<MonitorPane>(QStringLiteral("txtMonitor"));
    lblStatus = new QLabel(this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setFont(SongTiFont(9));
    // Device paths and the serial library's reasons come from outside: never HTML.
    lblStatus->setTextFormat(Qt::PlainText);
    lblStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_status = std::make_unique<StatusLine>(*lblStatus);
    lblStationZero = new QLabel(StationZeroText, this);
    lblStationZero->setObjectName(QStringLiteral("lblStationZero"));
    lblStationZero->setFont(SongTiFont(9));
    lblStationZero->setToolTip(QStringLiteral("站地址 0 是广播地址: 线上的每个模块都执行写入, 读取时各模块会同时应答"));
    cmdRecorder = addStatusLineButton(QStringLiteral("cmdRecorder"), QStringLiteral("温度曲线"),
                                      QStringLiteral("按周期读取四个通道和模块的温度, 画成曲线, 可记录到文件"));
    cmdBusScan = addStatusLineButton(QStringLiteral("cmdBusScan"), QStringLiteral("总线扫描"),
                                     QStringLiteral("查找线上的每个模块: 站地址、波特率和硬件编号"));
    connect(cmdRecorder, &QPushButton::clicked, this, &frmMain::showRecorder);
    // A write to station 00 reaches every module on the line: the status line says so before the
    // press, for as long as the station box means 00.
    connect(control<QLineEdit>(QStringLiteral("Slaveaddr")), &QLineEdit::textChanged, this,
            &frmMain::showStationZeroNote);
    showStationZeroNote();
    connect(cmdBusScan, &QPushButton::clicked, this, &frmMain::showBusScan);
    cmdParameters = addStatusLineButton(QStringLiteral("cmdParameters"), QStringLiteral("参数配置"),
                                        QStringLiteral("读取全部参数, 保存或打开配置文件, 写入一个或多个站"));
    connect(cmdParameters, &QPushButton::clicked, this, &frmMain::showParameters);
    // Keys for the presses used most; they change no control.
    connect(new QShortcut(QKeySequence(Qt::Key_F5), this), &QShortcut::activated,
            control<QPushButton>(QStringLiteral("Command45")), &QPushButton::click);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this), &QShortcut::activated,
            control<QPushButton>(QStringLiteral("Command23")), &QPushButton::click);

    // The closed list tells which device the selected entry stands for.
    connect(ComboPort, &QComboBox::currentIndexChanged, this,
            [this] { ComboPort->setToolTip(ComboPort->currentData(Qt::ToolTipRole).toString()); });
    connect(cmdOpenPort, &QPushButton::clicked, this, &frmMain::cmdOpenPort_Click);
    connect(cmdClosePort, &QPushButton::clicked, this, &frmMain::cmdClosePort_Click);
    connect(control<QPushButton>(QStringLiteral("Command23")), &QPushButton::clicked, this, &frmMain::Command23_Click);
    connect(Command1, &QPushButton::clicked, this, &frmMain::Command1_Click);
    AskSavePath = [this](const QString& suggested) {
        return QFileDialog::getSaveFileName(this, QStringLiteral("保存监视内容"), suggested,
                                            QStringLiteral("文本文件 (*.txt);;所有文件 (*)"));
    };
    connect(txtMonitor, &MonitorPane::saveRequested, this, [this] {
        const QString path = AskSavePath(suggestedPath(QStringLiteral("mv48t-monitor.txt")));
        if (path.isEmpty())
            return;
        SavedSettings::SaveLastFileFolder(m_settings, path);
        saveMonitorTo(path);
    });
    connect(txtMonitor, &MonitorPane::trafficLogToggled, this, &frmMain::setTrafficLogActive);
    // Every parameter button builds its request from the controls at the moment it is pressed.
    for (const Device::RequestButton& button : Device::RequestButtons()) {
        connect(control<QPushButton>(fromUtf8(button.name)), &QPushButton::clicked, this,
                [this, press = button.press] { performButtonAction(press(currentControlValues())); });
    }
    // The module's rates 43000 and 56000 cannot be used from the PC: the list falls back to 9600
    // whenever its selection becomes one of them, so neither can stay selected or be written.
    connect(bt, &QComboBox::currentIndexChanged, this, [this](int position) {
        if (const int allowed = Device::ApplyBaudListRule(position); allowed != position)
            bt->setCurrentIndex(allowed);
    });

    m_Timer1->stop();
    m_Timer1->setInterval(ReplyDelayMs);
}

frmMain::~frmMain() { Unload(); }

// A button at the right end of the status line, left of those added before; the status text keeps
// the rest of the line.
QPushButton* frmMain::addStatusLineButton(const QString& name, const QString& caption, const QString& toolTip)
{
    auto* button = new QPushButton(caption, this);
    button->setObjectName(name);
    button->setFont(SongTiFont(9));
    button->setToolTip(toolTip);
    m_statusButtons.push_back(button);
    layOutStatusLine();
    return button;
}

// From the right: the buttons, the station-0 note while it shows, and the status text in the rest.
void frmMain::layOutStatusLine()
{
    const int top = height() - StatusLineHeight;
    int right = width() - StatusLineMargin;
    for (QPushButton* placed : m_statusButtons) {
        placed->setGeometry(right - StatusButtonWidth, top, StatusButtonWidth, StatusLineHeight);
        right -= StatusButtonWidth + StatusLineMargin;
    }
    if (!lblStationZero->isHidden()) {
        const int noteWidth = lblStationZero->sizeHint().width();
        lblStationZero->setGeometry(right - noteWidth, top, noteWidth, StatusLineHeight);
        right -= noteWidth + StatusLineMargin;
    }
    lblStatus->setGeometry(StatusLineMargin, top, right - StatusLineMargin, StatusLineHeight);
}

void frmMain::showStationZeroNote()
{
    const auto station = Device::StationOf(control<QLineEdit>(QStringLiteral("Slaveaddr"))->text().toStdString());
    lblStationZero->setHidden(station != std::uint8_t{0});
    layOutStatusLine();
}

QString frmMain::stationZeroNote() const { return lblStationZero->isHidden() ? QString() : lblStationZero->text(); }

void frmMain::prepareLoad()
{
    if (m_oComm)
        return;
    AllowMonitor = true;
    newDetector();
    m_oComm = std::make_unique<cComm>(m_sio, m_ticks);
    m_oComm->InitObject(*m_timerPCComm);
    m_exchange = std::make_unique<Exchange>(*m_oComm, m_ticks, *m_Timer1, *m_replyTimeout);
    m_exchange->setReplyTimeout(SavedSettings::ReplyTimeoutMs(m_settings));
    m_exchangeEvents.push_back(m_exchange->TrafficSeen.subscribe([this](const Exchange::Traffic& traffic) {
        if (AllowMonitor && traffic.monitored) {
            for (const QString& entry : MonitorEntries(traffic))
                AddMonitorLine(entry);
        }
        noteModuleAnswered(traffic);
        // The recorder counts the problems of its own requests in its window.
        if (traffic.priority == Exchange::Priority::Press)
            showTraffic(traffic);
        if (m_trafficLog && !m_trafficLog->record(traffic))
            trafficLogFailed();
    }));
    // What a network line does on its wire (its connections, Modbus TCP's ADUs): the log records
    // it beside the frames.
    m_exchangeEvents.push_back(m_sio.OnWire.subscribe([this](const WirePacket& packet) { wireSeen(packet); }));

    StopBit->setCurrentIndex(0);
    Parity->setCurrentIndex(0);
    SetButtonState();

    std::vector<std::int32_t> ports;
    m_portCountAtLoad = m_oComm->GetComPortList(ports);
    m_portProblemsAtLoad = portProblemsAtLoad();
    if (m_portCountAtLoad > 0) {
        ComboPort->clear();
        for (int i = 0; i < m_portCountAtLoad; ++i) {
            const int port = ports[static_cast<std::size_t>(i)];
            ComboPort->addItem(QStringLiteral("COM%1").arg(port));
            if (m_describePort)
                ComboPort->setItemData(i, PlainText::ToolTip(m_describePort(port)), Qt::ToolTipRole);
        }
        // No entry selected until the saved one is.
        ComboPort->setCurrentIndex(-1);
        selectSaved(*ComboPort, SavedSettings::PortPosition(m_settings));
    }
    selectSaved(*Combt, SavedSettings::BaudPosition(m_settings));
}

void frmMain::Load()
{
    prepareLoad();
    QString status = m_portProblemsAtLoad;
    // A log that cannot start says why, next to the ports' problems.
    if (SavedSettings::TrafficLogEnabled(m_settings)) {
        const QString logStatus = startTrafficLog();
        if (!m_trafficLog)
            status = status.isEmpty() ? logStatus : status + QStringLiteral("; ") + logStatus;
    }
    m_status->showState(status);
    if (m_portCountAtLoad <= 0)
        showMessage(QStringLiteral("未发现串口!"), QStringLiteral("警告"), Notifier::Icon::Information);
}

// What a press's traffic tells of the line: a problem stands until a reply to a later request
// shows that the line works (noise dropped before a reply is named, not covered by it); a refusal
// by the module is a note on that press.
void frmMain::showTraffic(const Exchange::Traffic& traffic)
{
    using Kind = Exchange::Traffic::Kind;
    const QString port = ComboPort->currentText();
    if (traffic.kind == Kind::Sent) {
        m_lineProblemSinceSent = false;
        return;
    }
    if (traffic.kind == Kind::Received
        && (!traffic.fit || *traffic.fit == Modbus::Fit::Answer || *traffic.fit == Modbus::Fit::Exception)) {
        if (!m_lineProblemSinceSent)
            m_status->showLineWorks(LineWorksText(port, QTime::currentTime()));
        if (traffic.fit == Modbus::Fit::Exception)
            m_status->showNote(*ExchangeProblemText(traffic, port));
        return;
    }
    if (traffic.kind == Kind::NoReply && networkAddressOf(selectedPort())) {
        m_status->showState(networkNoReplyText(selectedPort()));
        m_lineProblemSinceSent = true;
    } else if (const auto problem = ExchangeProblemText(traffic, port)) {
        m_status->showState(*problem);
        m_lineProblemSinceSent = true;
    }
}

// A module's reply to a request of the window's, whole and with its CRC (a refusal too), shows
// that the port works at its rate: the first after an open is saved for the command line.
void frmMain::noteModuleAnswered(const Exchange::Traffic& traffic)
{
    if (!m_rateAwaitingAnswer || traffic.kind != Exchange::Traffic::Kind::Received || traffic.request.empty()
        || (traffic.fit != Modbus::Fit::Answer && traffic.fit != Modbus::Fit::Exception))
        return;
    SavedSettings::SaveLastPortAnsweredRate(m_settings, *m_rateAwaitingAnswer);
    m_rateAwaitingAnswer.reset();
}

QString frmMain::statusText() const { return m_status->text(); }

QString frmMain::suggestedPath(const QString& fileName) const
{
    return QDir(SavedSettings::LastFileFolder(m_settings)).filePath(fileName);
}

// The number written after "COM" in the selected entry of the port list (COM12 gives 12).
int frmMain::selectedPort() const { return ComboPort->currentText().mid(3).toInt(); }

PortProblem frmMain::portProblemOf(int port) const { return m_portProblem ? m_portProblem(port) : PortProblem{}; }

std::optional<Net::Address> frmMain::networkAddressOf(int port) const
{
    const QString path = m_devicePath ? m_devicePath(port) : QString();
    return Net::ParseAddress(path.toStdString()).address;
}

// On a network line a request without a reply is a dropped connection, a reply dropped for its
// transaction id, or a module or a server that does not answer.
QString frmMain::networkNoReplyText(int port) const
{
    if (const PortProblem problem = portProblemOf(port))
        return PortProblemText(port, problem);
    if (!m_droppedReply.isEmpty())
        return QStringLiteral("%1: 无应答 (%2)").arg(ComboPort->currentText(), m_droppedReply);
    return QStringLiteral("%1: 无应答: 请检查站地址, 以及串口服务器或网关的地址和串口设置")
        .arg(ComboPort->currentText());
}

void frmMain::wireSeen(const WirePacket& packet)
{
    const QString port = QStringLiteral("COM%1").arg(packet.port);
    switch (packet.kind) {
    case WirePacket::Kind::Connecting: connectionBegun(packet.port); break;
    case WirePacket::Kind::Connected: connectionMade(packet.port); break;
    case WirePacket::Kind::ConnectFailed: connectionFailed(packet.port); break;
    case WirePacket::Kind::Sent: m_droppedReply.clear(); break;
    case WirePacket::Kind::Received: break;
    case WirePacket::Kind::Unrequested:
        m_droppedReply =
            QStringLiteral("收到的 Modbus TCP 应答事务号 %1 不对应任何请求, 已丢弃")
                .arg(QStringLiteral("%1").arg(Modbus::transactionOf(packet.bytes), 4, 16, QLatin1Char('0')).toUpper());
        m_status->showState(port + QStringLiteral(": ") + m_droppedReply);
        break;
    case WirePacket::Kind::Late:
        m_droppedReply =
            QStringLiteral("收到的 Modbus TCP 应答事务号 %1 是已不再等待的请求的迟到应答, 已丢弃")
                .arg(QStringLiteral("%1").arg(Modbus::transactionOf(packet.bytes), 4, 16, QLatin1Char('0')).toUpper());
        break;
    case WirePacket::Kind::Unframed:
        m_status->showState(QStringLiteral("%1: 已丢弃 %2 字节, 不是 Modbus TCP 报文: %3")
                                .arg(port)
                                .arg(packet.bytes.size())
                                .arg(FirstBytes(packet.bytes)));
        break;
    }
    if (m_trafficLog && !m_trafficLog->recordWire(packet))
        trafficLogFailed();
}

// A network line connects at its open and, after its connection dropped, at the next request: in
// the background (the presses wait for it, in order, and the status line says so), or while its
// routine waits. A scan's own connections are the scan's.
void frmMain::connectionBegun(int port)
{
    if (!m_exchange || m_exchange->state() == Exchange::State::Suspended)
        return;
    m_exchange->lineConnecting();
    m_status->showState(QStringLiteral("%1 正在连接…").arg(portName(port)));
}

void frmMain::connectionMade(int port)
{
    if (!m_exchange)
        return;
    if (m_exchange->state() != Exchange::State::Suspended) {
        const bool waited = m_exchange->state() == Exchange::State::Connecting;
        if (!std::exchange(m_connectingAtOpen, false))
            m_status->showState(QStringLiteral("%1: 连接曾断开, 已重新连接").arg(portName(port)));
        // An open that connected while OpenComm ran says so itself.
        else if (const std::optional<Net::Address> network = networkAddressOf(port); network && waited)
            showNetworkLineOpened(port, *network);
    }
    // The presses that waited go out.
    m_exchange->lineConnected();
}

void frmMain::connectionFailed(int port)
{
    if (!m_exchange || m_exchange->state() != Exchange::State::Connecting)
        return;
    const std::size_t unsent = m_exchange->lineNotConnected();
    QString text = PortProblemText(port, portProblemOf(port));
    if (std::exchange(m_connectingAtOpen, false)) {
        // The open has failed, as one that could not connect at once does.
        m_oComm->CloseComm();
        SetButtonState();
        text = QStringLiteral("无法打开 ") + text;
        if (m_recorder)
            m_recorder->portStateChanged();
    }
    if (unsent > 0)
        text += QStringLiteral("; %1 个请求未发送").arg(unsent);
    m_status->showState(text);
}

void frmMain::showNetworkLineOpened(int port, const Net::Address& network)
{
    m_status->showState(QStringLiteral("%1 已连接: 网络端口不使用波特率、停止位和校验").arg(portName(port)));
    if (network.protocol == Net::Address::Protocol::ModbusTcp)
        AddMonitorLine(QStringLiteral("Modbus TCP: 监视窗口按 RTU 格式显示帧 (含 CRC), 线路上收发的是 MBAP "
                                      "报文 (见通信日志)"));
}

// "COM3 (/dev/ttyUSB0 ...)": the port's number with what it stands for.
QString frmMain::portName(int port) const
{
    const QString device = m_describePort ? m_describePort(port) : QString();
    return device.isEmpty() ? QStringLiteral("COM%1").arg(port) : QStringLiteral("COM%1 (%2)").arg(port).arg(device);
}

// The ports that stand for a device but did not open while the list was made, with the reasons:
// a user outside the dialout group sees why the list is short or empty.
QString frmMain::portProblemsAtLoad() const
{
    if (!m_describePort)
        return {};
    QStringList problems;
    for (int port = 1; port <= SavedSettings::LastPort; ++port) {
        if (m_describePort(port).isEmpty())
            continue;
        if (const PortProblem problem = portProblemOf(port))
            problems << PortProblemText(port, problem);
    }
    if (problems.size() > 3)
        problems = problems.mid(0, 3) << QStringLiteral("...");
    return problems.isEmpty() ? QString() : QStringLiteral("无法打开 ") + problems.join(QStringLiteral("; "));
}

// A stored position that names no entry of the list, or is no whole number, selects nothing.
void frmMain::selectSaved(QComboBox& list, std::optional<int> position)
{
    list.setCurrentIndex(position && *position >= 0 && *position < list.count() ? *position : -1);
}

void frmMain::Unload()
{
    if (!m_oComm)
        return;
    m_oComm->CloseComm();
    m_recorder.reset();
    m_parameters.reset();
    m_busScan.reset();
    m_oACEvents.clear();
    m_oAC.reset();
    m_exchangeEvents.clear();
    m_exchange.reset();
    m_trafficLog.reset();
    m_oComm.reset();
}

void frmMain::closeEvent(QCloseEvent* event)
{
    // In the middle of a scan's tick the detector and the port object are in use: the window
    // closes as soon as that tick is over.
    if (m_insideScanTick) {
        event->ignore();
        QMetaObject::invokeMethod(
            this, [this] { close(); }, Qt::QueuedConnection);
        return;
    }
    Unload();
    event->accept();
}

void frmMain::SetButtonState()
{
    const bool open = m_oComm && m_oComm->PortOpen();
    ComboPort->setEnabled(!open);
    cmdOpenPort->setEnabled(!open);
    cmdClosePort->setEnabled(open);
}

void frmMain::cmdOpenPort_Click()
{
    // Without a port, or without a PC rate (a stored position that named none), there is
    // nothing to open and nothing to save.
    if (!m_oComm || ComboPort->currentText().isEmpty() || Combt->currentIndex() < 0)
        return;

    const int port = selectedPort();
    const int baudrate = Combt->currentText().toInt();
    // A network line has no PC line settings: the device server or gateway has its own. It opens
    // with the port object's own, which it ignores, whatever the lists show.
    const std::optional<Net::Address> network = networkAddressOf(port);
    // The result shows in PortOpen; a rate without a library code leaves the port closed.
    m_connectingAtOpen = network.has_value();
    const int result = network ? m_oComm->OpenComm(port, NetworkLineRate, 0, 0)
                               : m_oComm->OpenComm(port, baudrate, StopBit->currentIndex(), Parity->currentIndex());
    SetButtonState();
    // A line connecting in the background tells how its open went once the connection is made or
    // has failed (connectionMade, connectionFailed); until then the status line says that it connects.
    m_connectingAtOpen = m_oComm->PortOpen() && m_exchange->state() == Exchange::State::Connecting;
    if (m_oComm->PortOpen() && network && !m_connectingAtOpen)
        showNetworkLineOpened(port, *network);
    else if (m_oComm->PortOpen() && !network)
        m_status->showState(QStringLiteral("%1 已打开, %2 bit/s").arg(portName(port)).arg(baudrate));
    else if (result == cComm::BaudNotInTable)
        m_status->showState(QStringLiteral("%1 未打开: 不支持 %2 bit/s").arg(portName(port)).arg(baudrate));
    else if (result == cComm::OpenFailed) {
        const PortProblem problem = portProblemOf(port);
        m_status->showState(problem ? QStringLiteral("无法打开 ") + PortProblemText(port, problem)
                                    : QStringLiteral("%1 打开失败").arg(portName(port)));
    }

    SavedSettings::SaveLinePositions(m_settings, ComboPort->currentIndex(), Combt->currentIndex());
    // The device itself, for the command line: the list positions name it only while the same
    // ports open. A port that did not open is none the command line could use.
    m_rateAwaitingAnswer.reset();
    if (const QString device = m_devicePath ? m_devicePath(port) : QString();
        m_oComm->PortOpen() && !device.isEmpty()) {
        SavedSettings::SaveLastOpenedPort(m_settings, {QStringLiteral("COM%1").arg(port), device});
        // A network line's rate is the device server's or the gateway's, not the PC's.
        if (!network)
            m_rateAwaitingAnswer = baudrate;
    }
    enableLineSettings(false);
    if (m_recorder)
        m_recorder->portStateChanged();
    if (m_parameters)
        m_parameters->portStateChanged();
}

void frmMain::cmdClosePort_Click()
{
    if (m_oComm) {
        m_oComm->CloseComm();
        m_connectingAtOpen = false;
        m_exchange->lineNotConnected();
        m_status->showState(QStringLiteral("%1 已关闭").arg(ComboPort->currentText()));
    }
    SetButtonState();
    enableLineSettings(true);
    if (m_recorder)
        m_recorder->portStateChanged();
    if (m_parameters)
        m_parameters->portStateChanged();
}

RecorderHost frmMain::moduleHost()
{
    RecorderHost host;
    host.exchange = [this] { return m_exchange.get(); };
    // A port scan owns the port and the reply timer while it runs.
    host.maySend = [this] {
        return m_oComm && m_oComm->PortOpen() && m_exchange->state() != Exchange::State::Suspended;
    };
    host.portOpen = [this] { return m_oComm && m_oComm->PortOpen(); };
    // Asked several times a sample: the control is looked up once.
    host.station = [address = control<QLineEdit>(QStringLiteral("Slaveaddr"))]() -> std::optional<std::uint8_t> {
        // Station 00 would reach every module on the line: the recorder reads one.
        const auto station = Device::StationOf(address->text().toStdString());
        return station && *station != 0 ? station : std::nullopt;
    };
    host.resolution = [this] {
        return temp_High->isChecked() ? Device::ChannelResolution::Hundredths : Device::ChannelResolution::Tenths;
    };
    host.portName = [this] { return ComboPort->currentText(); };
    host.suggestPath = [this](const QString& fileName) { return suggestedPath(fileName); };
    host.fileChosen = [this](const QString& chosen) { SavedSettings::SaveLastFileFolder(m_settings, chosen); };
    return host;
}

void frmMain::showRecorder()
{
    if (!m_oComm)
        return;
    if (!m_recorder) {
        m_recorder = std::make_unique<frmRecorder>(moduleHost(), m_ticks, m_makeTimer);
        m_recorder->setWindowIcon(windowIcon());
    }
    m_recorder->show();
    m_recorder->raise();
    m_recorder->activateWindow();
}

// The PC's rate, parity and stop bits as the port panel has them.
LineSettings frmMain::panelLine() const
{
    LineSettings line;
    line.baudRate = Combt->currentText().toInt();
    line.parity = ParityOfArgument(Parity->currentIndex()).value_or(::Parity::None);
    line.stopBits = StopBit->currentIndex() == 1 ? 2 : 1;
    return line;
}

void frmMain::showParameters()
{
    if (!m_oComm)
        return;
    if (!m_parameters) {
        ProductionHost production;
        production.line = [this] { return panelLine(); };
        production.useLine = [this](const LineSettings& line) {
            const auto station =
                Device::StationOf(control<QLineEdit>(QStringLiteral("Slaveaddr"))->text().toStdString());
            useModule(selectedPort(), line, station.value_or(1));
            return m_oComm && m_oComm->PortOpen();
        };
        production.restartCode = [this] { return SavedSettings::RestartCode(m_settings); };
        m_parameters = std::make_unique<frmParameters>(moduleHost(), std::move(production), m_makeTimer);
        m_parameters->setWindowIcon(windowIcon());
    }
    m_parameters->show();
    m_parameters->raise();
    m_parameters->activateWindow();
}

void frmMain::showBusScan()
{
    if (!m_oComm)
        return;
    if (!m_busScan) {
        BusScanHost host;
        host.ports = [this] {
            QStringList entries;
            for (int i = 0; i < ComboPort->count(); ++i)
                entries << ComboPort->itemText(i);
            return entries;
        };
        host.selectedPort = [this] { return ComboPort->currentIndex(); };
        host.lineChosen = [this] { return panelLine(); };
        host.isNetworkPort = [this](int port) { return networkAddressOf(port).has_value(); };
        host.begin = [this] { return beginBusScan(); };
        host.pollTimer = [this]() -> WindowTimer& { return *m_timerPCComm; };
        host.end = [this] { endBusScan(); };
        host.use = [this](int port, const LineSettings& line, int station) { useModule(port, line, station); };
        m_busScan = std::make_unique<frmBusScan>(std::move(host), m_ticks);
        m_busScan->setWindowIcon(windowIcon());
    }
    m_busScan->refreshPorts();
    m_busScan->show();
    m_busScan->raise();
    m_busScan->activateWindow();
}

cComm* frmMain::beginBusScan()
{
    if (!m_oComm || m_exchange->state() == Exchange::State::Suspended)
        return nullptr;
    if (m_oComm->PortOpen())
        cmdClosePort_Click();
    m_exchange->suspend();
    // An open by hand would take the port from under the scan.
    Command1->setEnabled(false);
    cmdOpenPort->setEnabled(false);
    m_status->showState(QStringLiteral("总线扫描中: 串口由扫描使用"));
    return m_oComm.get();
}

void frmMain::endBusScan()
{
    m_exchange->resume();
    // The scan leaves the port closed.
    SetButtonState();
    enableLineSettings(true);
    m_status->showState(QStringLiteral("总线扫描已结束"));
}

void frmMain::useModule(int port, const LineSettings& line, int station)
{
    if (!m_oComm || m_exchange->state() == Exchange::State::Suspended)
        return;
    const int portPosition = ComboPort->findText(QStringLiteral("COM%1").arg(port));
    // A network line opens whatever the lists show: they stay as the user set them.
    const bool network = networkAddressOf(port).has_value();
    const int ratePosition = network ? Combt->currentIndex() : Combt->findText(QString::number(line.baudRate));
    if (portPosition < 0 || ratePosition < 0)
        return;
    const int stopPosition = network ? StopBit->currentIndex() : line.stopBits == 2 ? 1 : 0;
    const int parityPosition = network ? Parity->currentIndex() : ParityArgument(line.parity).value_or(0);
    const bool openAtLine = m_oComm->PortOpen() && ComboPort->currentIndex() == portPosition
                         && Combt->currentIndex() == ratePosition && StopBit->currentIndex() == stopPosition
                         && Parity->currentIndex() == parityPosition;
    if (!openAtLine) {
        if (m_oComm->PortOpen())
            cmdClosePort_Click();
        ComboPort->setCurrentIndex(portPosition);
        Combt->setCurrentIndex(ratePosition);
        StopBit->setCurrentIndex(stopPosition);
        Parity->setCurrentIndex(parityPosition);
        cmdOpenPort_Click();
    }
    control<QLineEdit>(QStringLiteral("Slaveaddr"))->setText(QString::number(station));
}

// The PC's line settings and the port scan are locked by every open, whether the port opened or
// not, and freed by "关闭" only.
void frmMain::enableLineSettings(bool enabled)
{
    for (QWidget* widget : std::initializer_list<QWidget*>{Command1, Combt, StopBit, Parity})
        widget->setEnabled(enabled);
}

void frmMain::Command23_Click() { txtMonitor->setMonitorText(QStringLiteral(" ")); }

void frmMain::showMessage(const QString& text, const QString& title, Notifier::Icon icon)
{
    m_notifier.showMessage(text, title.isEmpty() ? AppInfo::ApplicationTitle() : title, icon);
}

void frmMain::SendCommand(std::string_view requestText)
{
    std::optional<ByteArray> frame = GetByteArrForHexString(requestText, " ");
    if (!frame) {
        showMessage(QStringLiteral("请求格式错误, 未发送:\r\n") + fromUtf8(requestText));
        return;
    }
    sendRequest(std::move(*frame));
}

void frmMain::sendRequest(ByteArray request)
{
    appendCrc(request);
    if (!m_oComm || !m_oComm->PortOpen()) {
        showMessage(QStringLiteral("串口未打开!"), {}, Notifier::Icon::Information);
        return;
    }
    m_status->newAction();
    const std::int32_t kind = ReplyKind;
    const bool broadcast = request.front() == 0x00;
    const ByteArray sent = request;
    Exchange::Request press{std::move(request), kind};
    press.done = [this, kind, sent](const Exchange::Outcome& outcome) {
        if (outcome.kind != Exchange::Outcome::Kind::Answer)
            return;
        decodeAnswer(kind, outcome.reply);
        noteSettingEcho(sent);
    };
    // A network line that dropped while idle connects anew for this request (connectionBegun).
    const int port = selectedPort();
    m_exchange->send(std::move(press));
    // A device that went away (an adapter pulled) shows here: the port stays "open" for the panel.
    if (const PortProblem problem = portProblemOf(port))
        m_status->showState(PortProblemText(port, problem));
    else if (broadcast)
        m_status->showNote(QStringLiteral("站地址 00: 线上的每个模块都会执行此请求"));
}

// After the echo of a write of a line setting the status line says that the module uses it only
// after its restart, and after the restart's echo what the module now answers at.
void frmMain::noteSettingEcho(const ByteArray& request)
{
    // The PC's stop bits are 1 or 2, the module's codes 0 (1.0) and 2 (2.0); parity codes agree.
    const Device::RestartNotes::PcLine pc{
        .station = control<QLineEdit>(QStringLiteral("Slaveaddr"))->text().trimmed().toStdString(),
        .baudCode = static_cast<int>(std::find(Device::bt.begin(), Device::bt.end(), Combt->currentText().toStdString())
                                     - Device::bt.begin()),
        .parityCode = Parity->currentIndex(),
        .stopBitsCode = StopBit->currentIndex() == 1 ? 2 : 0,
    };
    if (const auto note = m_restartNotes.echoed(request, pc))
        m_status->showNote(fromUtf8(*note));
}

QString frmMain::trafficLogPath() const { return SavedSettings::TrafficLogPath(m_settings); }

void frmMain::setTrafficLogActive(bool active)
{
    // The settings keep the user's choice, also when the file cannot be written now.
    SavedSettings::SetTrafficLogEnabled(m_settings, active);
    m_status->clearAlert();
    if (active) {
        m_status->showNote(startTrafficLog());
        return;
    }
    m_trafficLog.reset();
    txtMonitor->setTrafficLogActive(false);
    m_status->showNote(QStringLiteral("通信日志已停止"));
}

QString frmMain::startTrafficLog()
{
    auto log = std::make_unique<TrafficLog>(QFile::encodeName(trafficLogPath()).toStdString(),
                                            SavedSettings::TrafficLogMaxBytes(m_settings));
    const bool opened = log->open();
    txtMonitor->setTrafficLogActive(opened);
    if (!opened) {
        m_trafficLog.reset();
        return QStringLiteral("通信日志无法打开: %1: %2").arg(trafficLogPath(), fromUtf8(log->error()));
    }
    m_trafficLog = std::move(log);
    return QStringLiteral("通信日志: %1").arg(trafficLogPath());
}

// The log stops in the window, and says so until the user acknowledges it or turns the log on
// again; the settings keep it on for the next start.
void frmMain::trafficLogFailed()
{
    m_status->showAlert(QStringLiteral("通信日志已停止: %1: %2")
                            .arg(QFile::decodeName(m_trafficLog->path().c_str()), fromUtf8(m_trafficLog->error())));
    m_trafficLog.reset();
    txtMonitor->setTrafficLogActive(false);
}

bool frmMain::saveMonitorTo(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(monitorText().toUtf8()) < 0
        || !file.flush()) {
        m_status->showNote(QStringLiteral("监视内容无法保存: %1: %2").arg(path, file.errorString()));
        return false;
    }
    m_status->showNote(QStringLiteral("监视内容已保存: %1").arg(path));
    return true;
}

void frmMain::AddMonitorLine(const QString& text) { txtMonitor->appendMonitorText(text + QStringLiteral("\r\n")); }

QString frmMain::monitorText() const { return txtMonitor->monitorText(); }

void frmMain::decodeAnswer(std::int32_t replyKind, const ByteArray& reply)
{
    RxFrame = reply;
    const auto resolution = temp_High->isChecked() ? Device::ChannelResolution::Hundredths
                                                   : Device::ChannelResolution::Tenths;
    for (const auto& update : Device::DecodeReply(replyKind, RxFrame, resolution, SavedSettings::ResetCode(m_settings)))
        applyControlUpdate(update);
}

void frmMain::applyControlUpdate(const Device::ControlUpdate& update)
{
    using Action = Device::ControlUpdate::Action;
    const QString name = QString::fromStdString(update.control);
    switch (update.action) {
    case Action::SetText:
        if (auto* box = control<QLineEdit>(name))
            box->setText(fromUtf8(update.text));
        break;
    case Action::Select:
        if (auto* list = control<QComboBox>(name); list && update.position >= -1 && update.position < list->count())
            list->setCurrentIndex(update.position);
        break;
    case Action::ShowMessage: showMessage(fromUtf8(update.text)); break;
    }
}

Device::ControlValues frmMain::currentControlValues() const
{
    const auto text = [this](const char* name) {
        return control<QLineEdit>(QString::fromLatin1(name))->text().toStdString();
    };
    const auto position = [this](const char* name) {
        return control<QComboBox>(QString::fromLatin1(name))->currentIndex();
    };
    Device::ControlValues values;
    values.Slaveaddr = text("Slaveaddr");
    values.CHx = position("CHx");
    values.DACch = position("DACch");
    values.bt = position("bt");
    values.usart_stop = position("usart_stop");
    values.usart_PS = position("usart_PS");
    values.IN_Type = position("IN_Type");
    values.CH_EN = position("CH_EN");
    values.relay_mode = position("relay_mode");
    values.DACOUT_Type1 = position("DACOUT_Type1");
    values.temp_High = temp_High->isChecked();
    values.fhGPRSaddr = text("fhGPRSaddr");
    values.TM_User_revise = text("TM_User_revise");
    values.ADCOUT1_H = text("ADCOUT1_H");
    values.ADCOUT1_L = text("ADCOUT1_L");
    values.restartCode = SavedSettings::RestartCode(m_settings);
    values.resetCode = SavedSettings::ResetCode(m_settings);
    return values;
}

void frmMain::performButtonAction(const Device::ButtonAction& action)
{
    m_status->newAction();
    if (action.replyKind)
        ReplyKind = *action.replyKind;
    for (const auto& update : action.updates)
        applyControlUpdate(update);
    if (!action.refusal.empty())
        showMessage(fromUtf8(action.refusal));
    else
        sendRequest(action.request);
}

void frmMain::newDetector()
{
    m_oACEvents.clear();
    m_oAC = std::make_unique<cAutoComm>([this] { processEventsInsideScanTick(); },
                                        [this](int port) { return networkAddressOf(port).has_value(); });
    m_oACEvents.push_back(
        m_oAC->StartDetect.subscribe([this](std::int32_t port, std::int32_t rate) { oAC_StartDetect(port, rate); }));
    m_oACEvents.push_back(m_oAC->EndDetect.subscribe(
        [this](std::int32_t port, std::int32_t rate, bool isOK) { oAC_EndDetect(port, rate, isOK); }));
    m_oACEvents.push_back(
        m_oAC->RecvData.subscribe([this](ByteArray& reply, bool& isContinue) { oAC_RecvData(reply, isContinue); }));
    m_oACEvents.push_back(m_oAC->AllOK.subscribe([this] { oAC_AllOK(); }));
}

// The window stays responsive during a scan: the detector runs one pass of the event loop
// after closing the port and after sending the probe.
void frmMain::processEventsInsideScanTick()
{
    const bool outerPass = std::exchange(m_insideScanTick, true);
    QCoreApplication::processEvents();
    m_insideScanTick = outerPass;
}

// Scans ports 1 to 16 at each rate of the detector's list with a probe that any module answers
// (station 0, five registers from 0), on the window's own port object and Timer1.
void frmMain::Command1_Click()
{
    if (!m_oComm)
        return;
    bt->setCurrentIndex(0);
    fhGPRSaddr->setText(QStringLiteral(" "));

    ByteArray probe = Device::EncodeProbe();
    appendCrc(probe);

    Command1->setEnabled(false);
    // An open by hand during the scan would take the port from under the detector and have a
    // reply at the user's settings reported as the scan's find.
    cmdOpenPort->setEnabled(false);
    ReplyKind = Device::rkDetecting;
    m_exchange->suspend();
    newDetector();
    m_oAC->InitComm(*m_oComm, *m_Timer1, probe);
    m_oAC->StartAutoDetect();
}

// A network port is probed once, without a rate: its entry names the line instead.
QString frmMain::detectedLine(std::int32_t port, std::int32_t rate) const
{
    if (const std::optional<Net::Address> network = networkAddressOf(port))
        return QStringLiteral("COM-%1, %2").arg(port).arg(QString::fromStdString(network->name()));
    return QStringLiteral("COM-%1, 波特率 = %2").arg(port).arg(rate);
}

void frmMain::oAC_StartDetect(std::int32_t CurCommPort, std::int32_t CurBaudrate)
{
    AddMonitorLine(QStringLiteral("开始检测: ") + detectedLine(CurCommPort, CurBaudrate));
}

void frmMain::oAC_EndDetect(std::int32_t CurCommPort, std::int32_t CurBaudrate, bool isOK)
{
    AddMonitorLine(QStringLiteral("完成检测: %1, %2")
                       .arg(detectedLine(CurCommPort, CurBaudrate),
                            isOK ? QStringLiteral("通讯正常") : QStringLiteral("通讯超时")));
}

// The first reply ends the scan; its port and rate become the panel's selection.
void frmMain::oAC_RecvData(ByteArray& outData, bool& isContinue)
{
    AddMonitorLine(QStringLiteral("收到: \r\n    ") + QString::fromStdString(cAutoComm::GetHEXString(outData)));
    isContinue = false;

    // The list holds the ports that opened when the window loaded; a port found since then is
    // named in the monitor, and the selection stays as it was.
    const QString portEntry = QStringLiteral("COM%1").arg(m_oAC->ComPort());
    if (const int position = ComboPort->findText(portEntry); position >= 0)
        ComboPort->setCurrentIndex(position);
    else
        AddMonitorLine(portEntry + QStringLiteral(" 不在串口列表中"));

    for (int i = 0; i < Combt->count(); ++i) {
        if (Combt->itemText(i).toInt() == m_oAC->Baudrate()) {
            Combt->setCurrentIndex(i);
            break;
        }
    }
}

void frmMain::oAC_AllOK()
{
    AddMonitorLine(QStringLiteral("检测完成!"));
    // The detector raises AllOK as the last action of its tick, so it may go here.
    m_oACEvents.clear();
    m_oAC.reset();
    m_exchange->resume();
    Command1->setEnabled(true);
    // The open button, held during the scan, follows the port again: the detector left it closed.
    SetButtonState();
}
