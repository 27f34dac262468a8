#pragma once

#include "core/Event.h"
#include "detect/BusScan.h"
#include "serial/LineSettings.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class cComm;
class PolledBusScan;
class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;
class TickSource;
class WindowTimer;

// What the bus scan takes from the main window, asked for at the moment it needs it.
struct BusScanHost {
    std::function<QStringList()> ports;       // the entries of the port list: "COM3"
    std::function<int()> selectedPort;        // the position selected there; -1 for none
    std::function<LineSettings()> lineChosen; // the PC's parity and stop bits chosen there
    // Whether the port is a network line (a serial device server or a gateway): scanned once,
    // without rates.
    std::function<bool(int port)> isNetworkPort;
    // Takes the port object and its polling timer for a scan: the main window's exchange is
    // suspended and its port closed. Null while a port scan holds them.
    std::function<cComm*()> begin;
    std::function<WindowTimer&()> pollTimer;
    std::function<void()> end;
    // "使用": the main window opens the port at the module's line settings and takes its station.
    std::function<void(int port, const LineSettings& line, int station)> use;
};

// The window "总线扫描": which modules are on the line of a port, at which station and rate. Rates,
// parity and stop bits, the stations of the sweep and the reply wait are chosen here; the scan
// runs over the main window's port object while the main window's exchange waits, with a progress
// bar, and fills a table of the modules found (station, line settings, hardware id, module
// temperature) and of the stations where several modules answer. "使用" on a row sets the main
// window to that module.
class frmBusScan final : public QWidget {
    Q_OBJECT

public:
    explicit frmBusScan(BusScanHost host, const TickSource& ticks, QWidget* parent = nullptr);
    ~frmBusScan() override;

    void start();
    void stop();
    bool running() const { return m_driver != nullptr; }
    // The port list and the PC's line settings as the main window has them now.
    void refreshPorts();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    BusScan::Plan planChosen(bool networkLine) const;
    void onStep();
    void onFinished();
    void addRows();
    void enableChoices(bool enabled);
    QString progressText(const BusScan& scan) const;
    QString rateText(const LineSettings& line) const;
    QString frameText(const LineSettings& line) const;
    QString summaryText(const BusScan& scan) const;

    BusScanHost m_host;
    const TickSource& m_ticks;
    std::unique_ptr<PolledBusScan> m_driver;
    std::vector<Subscription> m_driverEvents;
    int m_port = 0;
    bool m_networkLine = false;
    // The finds and collisions in the table, in the order the scan came upon them.
    std::size_t m_modulesShown = 0;
    std::size_t m_collisionsShown = 0;

    QComboBox* cboScanPort = nullptr;
    std::vector<QCheckBox*> chkRates;
    QComboBox* cboScanParity = nullptr;
    QComboBox* cboScanStopBits = nullptr;
    QSpinBox* spnFirstStation = nullptr;
    QSpinBox* spnLastStation = nullptr;
    QCheckBox* chkSweep = nullptr;
    QSpinBox* spnWait = nullptr;
    QPushButton* cmdScanStart = nullptr;
    QPushButton* cmdScanStop = nullptr;
    QProgressBar* barScan = nullptr;
    QLabel* lblScanState = nullptr;
    QTableWidget* tblModules = nullptr;
};
