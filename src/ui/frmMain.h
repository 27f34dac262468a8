#pragma once

#include "core/ByteArray.h"
#include "core/Event.h"
#include "core/WindowTimer.h"
#include "device/ControlUpdate.h"
#include "device/Requests.h"
#include "device/RestartNotes.h"
#include "modbus/Exchange.h"
#include "net/NetworkAddress.h"
#include "serial/LineSettings.h"
#include "serial/PortProblem.h"
#include "ui/Notifier.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

class TrafficLog;
class cAutoComm;
class cComm;
class frmBusScan;
class frmRecorder;
class frmParameters;
struct RecorderHost;
class MonitorPane;
class QCheckBox;
class QLabel;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSettings;
class StatusLine;
class Sio;
class TickSource;
struct WirePacket;

// Makes the window timers: Qt timers in the program, virtual ones in tests.
using WindowTimerFactory = std::function<std::unique_ptr<WindowTimer>()>;
// What a port number stands for (device path, adapter), for the port list's tooltips.
using PortDescriber = std::function<QString(int port)>;
// Why a port's last open, setting, read or write failed (a missing permission, a device that
// went away); Kind::None when nothing failed.
using PortProblemSource = std::function<PortProblem(int port)>;
// The device path or network name a port number stands for ("/dev/ttyUSB0", "mbtcp://10.0.0.20:502");
// empty when it stands for none.
using PortDevicePath = std::function<QString(int port)>;

// The tool's working window: the port panel, the station address and channel selector, the
// parameter groups and the traffic monitor. It owns the port object and the exchange over it while
// it is loaded, and binds them to its controls: each press's request goes out with its reply
// kind, and its reply is decoded into the press's target.
class frmMain final : public QWidget {
    Q_OBJECT

public:
    // Delay between the end of a reply on the line and its processing.
    static constexpr int ReplyDelayMs = Exchange::ReplyDelayMs;
    // The rate a network port is opened at: one the serial library knows, which the line ignores.
    static constexpr int NetworkLineRate = 9600;

    frmMain(Sio& sio, const TickSource& ticks, const WindowTimerFactory& makeTimer, Notifier& notifier,
            QSettings& settings, PortDescriber describePort = {}, PortProblemSource portProblem = {},
            PortDevicePath devicePath = {}, QWidget* parent = nullptr);
    ~frmMain() override;

    // The part of Load that shows nothing and starts nothing beyond the window: creates the port
    // object, lists the ports and restores the saved port and PC baud rate. Once only; it may run
    // ahead of Load, while the window is still hidden.
    void prepareLoad();
    // prepareLoad if it has not run, then starts the traffic log if configured, shows the ports'
    // problems and says so when there is no port.
    void Load();
    // Closes the port and releases the port object. Also done when the window closes.
    void Unload();
    // The port buttons and the port list follow whether the port is open.
    void SetButtonState();

    // Appends the CRC to the request text (hex bytes separated by spaces) and writes the frame.
    void SendCommand(std::string_view requestText);
    // Appends the CRC to the request and sends it with ReplyKind as what its reply is for.
    void sendRequest(ByteArray request);
    // One monitor entry: the text and CR LF, at the end of what the monitor holds.
    void AddMonitorLine(const QString& text);
    QString monitorText() const;
    // Writes the monitor's text as shown (UTF-8, CR LF) to a file; false with a message when it fails.
    bool saveMonitorTo(const QString& path);
    // Starts or stops the traffic log ([Log] File, MaxBytes); the choice holds for the next start,
    // also when the log cannot start or stops for a failed write.
    void setTrafficLogActive(bool active);
    bool trafficLogActive() const { return m_trafficLog != nullptr; }
    QString trafficLogPath() const;
    // A file of that name in the folder of the file chosen last, where the file dialogs open.
    QString suggestedPath(const QString& fileName) const;
    // Asks where to save the monitor; empty for no file. A file dialog unless a test replaces it.
    std::function<QString(const QString& suggested)> AskSavePath;

    // What the parameter buttons read, from the controls and the settings, at this moment.
    Device::ControlValues currentControlValues() const;
    // Carries out a button's press: ReplyKind, the emptied targets, then the request or its refusal.
    void performButtonAction(const Device::ButtonAction& action);
    // A change to a control named by its objectName; one that the control cannot take is skipped.
    void applyControlUpdate(const Device::ControlUpdate& update);

    // A modal message; without a title the box carries the application's title.
    void showMessage(const QString& text, const QString& title = {}, Notifier::Icon icon = Notifier::Icon::None);

    // A control of the window by its name; null when there is none of that type.
    template <typename Widget>
    Widget* control(const QString& name) const
    {
        return findChild<Widget*>(name);
    }

    cComm* oComm() const { return m_oComm.get(); }
    Exchange* exchange() const { return m_exchange.get(); }
    // The port scan's detector: an idle one after Load, a new one per scan, none once a scan is over.
    cAutoComm* oAC() const { return m_oAC.get(); }
    WindowTimer& timerPCComm() { return *m_timerPCComm; }
    WindowTimer& Timer1() { return *m_Timer1; }
    // The recorder's window "温度曲线", made by the first press of its button; null before.
    frmRecorder* recorder() const { return m_recorder.get(); }
    // Shows the recorder's window, made at the first call; again, it comes to the front.
    void showRecorder();
    // The window "参数配置", made by the first press of its button; null before.
    frmParameters* parameters() const { return m_parameters.get(); }
    // Shows the window "参数配置", made at the first call; again, it comes to the front.
    void showParameters();
    // What the status line under the controls says now.
    QString statusText() const;
    // The standing note of the status line while the station box means 00; empty otherwise.
    QString stationZeroNote() const;
    // A button of the status line, at its right end left of those added before.
    QPushButton* addStatusLineButton(const QString& name, const QString& caption, const QString& toolTip);
    // The window "总线扫描", made by the first press of its button; null before.
    frmBusScan* busScan() const { return m_busScan.get(); }
    // Shows the bus scan's window, made at the first call; again, it comes to the front.
    void showBusScan();
    // The port at a module's line settings, opened unless it is open at them already, and the
    // module's station in Slaveaddr: the bus scan's "使用", the one place that writes Slaveaddr.
    void useModule(int port, const LineSettings& line, int station);

    // Traffic is logged while this is true; Load sets it.
    bool AllowMonitor = false;
    // The reply the window waits for; set by every request before SendCommand.
    std::int32_t ReplyKind = 0;
    // The bytes of the last reply taken from the port.
    ByteArray RxFrame;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    LineSettings panelLine() const;
    // The status line's parts from its right end: buttons, the station-0 note, the text.
    void layOutStatusLine();
    // The port, station and files as the recorder and "参数配置" take them, asked for when needed.
    RecorderHost moduleHost();
    void showStationZeroNote();
    void cmdOpenPort_Click();
    void cmdClosePort_Click();
    void enableLineSettings(bool enabled);
    void Command23_Click();
    // Decodes the answer to a request sent with replyKind into the window.
    void decodeAnswer(std::int32_t replyKind, const ByteArray& reply);
    // A write's echo of a setting that the module uses only after a restart, or of the restart.
    void noteSettingEcho(const ByteArray& request);
    static void selectSaved(QComboBox& list, std::optional<int> position);
    // The status line under the monitor tells what a press's traffic says of the line; the frames
    // themselves stay in the monitor.
    void showTraffic(const Exchange::Traffic& traffic);
    // Saves the open port's rate for the command line once a module answers there.
    void noteModuleAnswered(const Exchange::Traffic& traffic);
    QString portProblemsAtLoad() const;
    // Opens the traffic log anew; the status line's words for how that went.
    QString startTrafficLog();
    void trafficLogFailed();
    QString portName(int port) const;
    PortProblem portProblemOf(int port) const;
    int selectedPort() const;
    // The network line a port stands for; nullopt for a serial device.
    std::optional<Net::Address> networkAddressOf(int port) const;
    QString networkNoReplyText(int port) const;
    void wireSeen(const WirePacket& packet);
    void connectionBegun(int port);
    void connectionMade(int port);
    void connectionFailed(int port);
    void showNetworkLineOpened(int port, const Net::Address& network);
    QString detectedLine(std::int32_t port, std::int32_t rate) const;

    void newDetector();
    void processEventsInsideScanTick();
    // A bus scan takes the port object: the port closes and the exchange is suspended until
    // endBusScan. Null while a port scan holds it.
    cComm* beginBusScan();
    void endBusScan();
    void Command1_Click();
    void oAC_StartDetect(std::int32_t CurCommPort, std::int32_t CurBaudrate);
    void oAC_EndDetect(std::int32_t CurCommPort, std::int32_t CurBaudrate, bool isOK);
    void oAC_RecvData(ByteArray& outData, bool& isContinue);
    void oAC_AllOK();

    Sio& m_sio;
    const TickSource& m_ticks;
    WindowTimerFactory m_makeTimer;
    Notifier& m_notifier;
    QSettings& m_settings;
    PortDescriber m_describePort;
    PortProblemSource m_portProblem;
    PortDevicePath m_devicePath;

    // Declared before the port object, which polls on timerPCComm until it is released.
    std::unique_ptr<WindowTimer> m_timerPCComm;
    std::unique_ptr<WindowTimer> m_Timer1;
    std::unique_ptr<WindowTimer> m_replyTimeout;
    std::unique_ptr<cComm> m_oComm;
    // What prepareLoad found, for Load to report.
    int m_portCountAtLoad = 0;
    QString m_portProblemsAtLoad;
    // Subscribed to Timer1 before anyone who borrows it (the port scan), so its handler runs first
    // on each tick and a borrower's restart of the timer stands.
    std::unique_ptr<Exchange> m_exchange;
    std::vector<Subscription> m_exchangeEvents;
    std::unique_ptr<TrafficLog> m_trafficLog;
    // The Modbus TCP reply dropped since the last request went out, for its no-reply status.
    QString m_droppedReply;
    // What this session wrote to the module's line settings since its last restart.
    Device::RestartNotes m_restartNotes;
    // Borrows the port object and Timer1 for a scan; released before either.
    std::unique_ptr<cAutoComm> m_oAC;
    std::vector<Subscription> m_oACEvents;
    // True while the detector lets pending events run in the middle of its tick.
    bool m_insideScanTick = false;
    // Sends through the exchange: released before it.
    std::unique_ptr<frmRecorder> m_recorder;
    std::unique_ptr<frmParameters> m_parameters;
    // Borrows the port object and its polling timer for a scan: released before either.
    std::unique_ptr<frmBusScan> m_busScan;

    QComboBox* ComboPort;
    QComboBox* Combt;
    QComboBox* StopBit;
    QComboBox* Parity;
    QPushButton* cmdOpenPort;
    QPushButton* cmdClosePort;
    QPushButton* Command1;
    QComboBox* bt;
    QLineEdit* fhGPRSaddr;
    QCheckBox* temp_High;
    MonitorPane* txtMonitor;
    QLabel* lblStatus;
    QLabel* lblStationZero;
    std::unique_ptr<StatusLine> m_status;
    // The open of a network line waits for its connection, or connects while OpenComm runs.
    bool m_connectingAtOpen = false;
    // The line showed a problem since the last press went out.
    bool m_lineProblemSinceSent = false;
    // The PC rate of the port opened last, until a module answers there.
    std::optional<int> m_rateAwaitingAnswer;
    std::vector<QPushButton*> m_statusButtons; // right to left
    QPushButton* cmdBusScan;
    QPushButton* cmdRecorder;
    QPushButton* cmdParameters;
};
