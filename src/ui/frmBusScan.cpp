/*
 * Runs a scan for modules on a serial or network line from a window of its own and lists what
 * answers. start() turns the choices into a plan, borrows the port with m_host.begin() and hands
 * both to a PolledBusScan, whose Stepped and Finished events lead to onStep() and onFinished().
 * These add the newly found rows through addRows(). m_driver exists while a scan runs, and the
 * port goes back through m_host.end(), in onFinished() or, if the form goes first, in the
 * destructor.
 */
#include "ui/frmBusScan.h"

#include "detect/PolledBusScan.h"
#include "device/RegisterMap.h"
#include "serial/LineSettings.h"
#include "ui/FormBuilder.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace {

// The parity list: the main window's three, then all of them.
constexpr int AllParitiesEntry = 3;
constexpr int ProgressSteps = 1000;
// The order is that of the header labels set in buildControls(), and ColumnCount, being last, is
// their number; a new column needs a change in both places.
enum Column { StationColumn, RateColumn, LineColumn, IdColumn, TemperatureColumn, UseColumn, ColumnCount };

QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Station 0 reads "00", as in the window's other texts; 7 stays "7".
QString stationText(int station) { return station == 0 ? QStringLiteral("00") : QString::number(station); }

QTableWidgetItem* cell(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignCenter);
    return item;
}

} // namespace

// The controls must exist before refreshPorts(), which fills them from the host.
frmBusScan::frmBusScan(BusScanHost host, const TickSource& ticks, QWidget* parent)
    : QWidget(parent, Qt::Window), m_host(std::move(host)), m_ticks(ticks)
{
    setObjectName(QStringLiteral("frmBusScan"));
    setWindowTitle(QStringLiteral("总线扫描"));
    setFont(SongTiFont(10.5));
    buildControls();
    resize(720, 520);
    refreshPorts();
}

// Covers a form destroyed in the middle of a scan. The subscriptions go first, so that nothing the
// driver raises while it goes can call into the dying form. The driver goes before end(), because
// it works on the port that end() gives back.
frmBusScan::~frmBusScan()
{
    if (!m_driver)
        return;
    m_driverEvents.clear();
    m_driver.reset();
    m_host.end();
}

void frmBusScan::buildControls()
{
    cboScanPort = new QComboBox(this);
    cboScanPort->setObjectName(QStringLiteral("cboScanPort"));
    cboScanParity = new QComboBox(this);
    cboScanParity->setObjectName(QStringLiteral("cboScanParity"));
    cboScanParity->addItems(
        {QStringLiteral("None"), QStringLiteral("Odd"), QStringLiteral("Even"), QStringLiteral("全部")});
    cboScanParity->setToolTip(QStringLiteral("\"全部\": 每个波特率依次用无校验、偶校验和奇校验"));
    cboScanStopBits = new QComboBox(this);
    cboScanStopBits->setObjectName(QStringLiteral("cboScanStopBits"));
    cboScanStopBits->addItems({QStringLiteral("1"), QStringLiteral("2")});

    auto* rates = new QGroupBox(QStringLiteral("波特率"), this);
    auto* rateGrid = new QGridLayout(rates);
    const std::vector<int> moduleRates = BusScan::moduleRates();
    for (std::size_t i = 0; i < moduleRates.size(); ++i) {
        // planChosen() reads the rate back from this text, so it must stay a bare number. The
        // boxes stand five to a row: index 7 goes to row 1, column 2.
        auto* box = new QCheckBox(QString::number(moduleRates[i]), rates);
        box->setObjectName(QStringLiteral("chkRate%1").arg(moduleRates[i]));
        box->setChecked(true);
        rateGrid->addWidget(box, static_cast<int>(i / 5), static_cast<int>(i % 5));
        chkRates.push_back(box);
    }

    spnFirstStation = new QSpinBox(this);
    spnFirstStation->setObjectName(QStringLiteral("spnFirstStation"));
    spnLastStation = new QSpinBox(this);
    spnLastStation->setObjectName(QStringLiteral("spnLastStation"));
    // Both boxes take the full range, and nothing here keeps the first below the last;
    // planChosen() puts them in order.
    for (QSpinBox* box : {spnFirstStation, spnLastStation})
        box->setRange(BusScan::FirstStation, BusScan::LastStation);
    spnFirstStation->setValue(BusScan::FirstStation);
    spnLastStation->setValue(BusScan::LastStation);
    chkSweep = new QCheckBox(QStringLiteral("逐个查询每个站地址"), this);
    chkSweep->setObjectName(QStringLiteral("chkSweep"));
    chkSweep->setToolTip(QStringLiteral("不选时, 先用站地址 00 查找单个模块; 只有多个模块同时应答时才逐个查询"));
    spnWait = new QSpinBox(this);
    spnWait->setObjectName(QStringLiteral("spnWait"));
    // 0 is the lowest value, so the box shows the special text for it, and planChosen() then sets
    // no wait of its own.
    spnWait->setRange(0, 5000);
    spnWait->setSuffix(QStringLiteral(" ms"));
    spnWait->setSpecialValueText(QStringLiteral("自动"));
    spnWait->setToolTip(QStringLiteral("等待应答开始的时间; \"自动\": 按站地址 00 处模块的应答时间, 站地址 00 "
                                       "无模块应答时按其他设备短暂等待; 更慢的设备请设此值"));

    cmdScanStart = new QPushButton(QStringLiteral("开始"), this);
    cmdScanStart->setObjectName(QStringLiteral("cmdScanStart"));
    cmdScanStop = new QPushButton(QStringLiteral("停止"), this);
    cmdScanStop->setObjectName(QStringLiteral("cmdScanStop"));
    cmdScanStop->setEnabled(false);
    barScan = new QProgressBar(this);
    barScan->setObjectName(QStringLiteral("barScan"));
    barScan->setRange(0, ProgressSteps);
    barScan->setValue(0);
    lblScanState = new QLabel(this);
    lblScanState->setObjectName(QStringLiteral("lblScanState"));
    lblScanState->setTextFormat(Qt::PlainText);

    tblModules = new QTableWidget(0, ColumnCount, this);
    tblModules->setObjectName(QStringLiteral("tblModules"));
    tblModules->setHorizontalHeaderLabels({QStringLiteral("站地址"), QStringLiteral("波特率"),
                                           QStringLiteral("校验/停止位"), QStringLiteral("硬件编号"),
                                           QStringLiteral("模块温度"), QString()});
    tblModules->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblModules->setSelectionMode(QAbstractItemView::NoSelection);
    tblModules->verticalHeader()->setVisible(false);
    tblModules->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);

    auto* line = new QHBoxLayout;
    line->addWidget(new QLabel(QStringLiteral("串口:"), this));
    line->addWidget(cboScanPort);
    line->addWidget(new QLabel(QStringLiteral("校验:"), this));
    line->addWidget(cboScanParity);
    line->addWidget(new QLabel(QStringLiteral("停止位:"), this));
    line->addWidget(cboScanStopBits);
    line->addStretch(1);

    auto* stations = new QHBoxLayout;
    stations->addWidget(new QLabel(QStringLiteral("站地址:"), this));
    stations->addWidget(spnFirstStation);
    stations->addWidget(new QLabel(QStringLiteral("至"), this));
    stations->addWidget(spnLastStation);
    stations->addWidget(chkSweep);
    stations->addStretch(1);
    stations->addWidget(new QLabel(QStringLiteral("应答等待:"), this));
    stations->addWidget(spnWait);

    auto* run = new QHBoxLayout;
    run->addWidget(cmdScanStart);
    run->addWidget(cmdScanStop);
    run->addWidget(barScan, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(line);
    layout->addWidget(rates);
    layout->addLayout(stations);
    layout->addLayout(run);
    layout->addWidget(lblScanState);
    layout->addWidget(tblModules, 1);

    // The window opens ready to start: Space presses the button.
    cmdScanStart->setFocus();
    connect(cmdScanStart, &QPushButton::clicked, this, &frmBusScan::start);
    connect(cmdScanStop, &QPushButton::clicked, this, &frmBusScan::stop);
}

// Left alone during a scan, when the choices are locked and must go on showing what is being
// scanned. An index of -1 from the host leaves no port selected, and start() then asks for one.
void frmBusScan::refreshPorts()
{
    if (running())
        return;
    cboScanPort->clear();
    cboScanPort->addItems(m_host.ports());
    cboScanPort->setCurrentIndex(m_host.selectedPort());
    const LineSettings chosen = m_host.lineChosen();
    // The list's first three entries follow the numbers of ParityArgument(), and planChosen()
    // turns an index back with ParityOfArgument(), so their order must not change. A parity
    // without a number shows as None.
    cboScanParity->setCurrentIndex(ParityArgument(chosen.parity).value_or(0));
    cboScanStopBits->setCurrentIndex(chosen.stopBits == 2 ? 1 : 0);
}

BusScan::Plan frmBusScan::planChosen(bool networkLine) const
{
    BusScan::Plan plan;
    plan.networkLine = networkLine;
    for (QCheckBox* box : chkRates)
        if (box->isChecked())
            plan.rates.push_back(box->text().toInt());
    const int parity = cboScanParity->currentIndex();
    plan.parities = parity == AllParitiesEntry ? BusScan::allParities()
                                               : std::vector<Parity>{ParityOfArgument(parity).value_or(Parity::None)};
    plan.stopBits = cboScanStopBits->currentIndex() == 1 ? 2 : 1;
    // The two boxes may be filled in either order: 9 and 3 scan stations 3 to 9.
    plan.firstStation = std::min(spnFirstStation->value(), spnLastStation->value());
    plan.lastStation = std::max(spnFirstStation->value(), spnLastStation->value());
    plan.sweepEverywhere = chkSweep->isChecked();
    if (spnWait->value() > 0)
        plan.wait = std::chrono::milliseconds(spnWait->value());
    return plan;
}

// The choices are checked before m_host.begin(), because once it has given a port, end() must
// follow. A null port means that the host cannot lend it now, and the form stays as it was.
void frmBusScan::start()
{
    if (running())
        return;
    if (cboScanPort->currentIndex() < 0) {
        lblScanState->setText(QStringLiteral("请先选择串口"));
        return;
    }
    // Drops the first three characters and reads the rest as a number: "COM12" gives 12. If the
    // rest is not a number, toInt() gives 0.
    const int portNumber = cboScanPort->currentText().mid(3).toInt();
    // A host may leave isNetworkPort unset, and then the port counts as a serial one. The rates
    // matter for a serial port alone, so a network line may start with none ticked.
    const bool networkLine = m_host.isNetworkPort && m_host.isNetworkPort(portNumber);
    const BusScan::Plan plan = planChosen(networkLine);
    if (plan.rates.empty() && !networkLine) {
        lblScanState->setText(QStringLiteral("请先选择波特率"));
        return;
    }
    cComm* port = m_host.begin();
    if (!port) {
        lblScanState->setText(QStringLiteral("自动查找进行中, 请在它结束后再扫描"));
        return;
    }
    m_port = portNumber;
    m_networkLine = networkLine;
    // The rows and the two counters go back to zero together, since addRows() goes on from the
    // counters.
    tblModules->setRowCount(0);
    m_modulesShown = 0;
    m_collisionsShown = 0;
    barScan->setValue(0);
    enableChoices(false);

    m_driver = std::make_unique<PolledBusScan>(*port, m_host.pollTimer(), m_ticks, m_port, plan);
    m_driverEvents.push_back(m_driver->Stepped.subscribe([this] { onStep(); }));
    m_driverEvents.push_back(m_driver->Finished.subscribe([this] { onFinished(); }));
    // Must come before start(): if the scan ends within it, onFinished() has already shown the
    // summary and reset m_driver.
    lblScanState->setText(progressText(m_driver->scan()));
    m_driver->start(); // last: a scan with nothing to do is over within
}

// Just passes the request to the driver; giving back the port and unlocking the controls is left
// to onFinished().
void frmBusScan::stop()
{
    if (m_driver)
        m_driver->stop();
}

void frmBusScan::closeEvent(QCloseEvent* event)
{
    stop();
    QWidget::closeEvent(event);
}

void frmBusScan::onStep()
{
    const BusScan& scan = m_driver->scan();
    addRows();
    const BusScan::Progress p = scan.currentProgress();
    const auto all = (p.done + p.left).count();
    // Multiplied before the division, as these are whole numbers: 3000 done and 9000 left give
    // 3000 * 1000 / 12000 = 250. With nothing done and nothing left the bar is full, which also
    // avoids a division by zero.
    barScan->setValue(all > 0 ? static_cast<int>(p.done.count() * ProgressSteps / all) : ProgressSteps);
    lblScanState->setText(progressText(scan));
}

// The driver's last event: it may go here.
void frmBusScan::onFinished()
{
    addRows();
    // This reference points into the driver, so the rows, the bar and the summary come before the
    // reset. The driver then goes before end() gives back the port, and the "使用" buttons are
    // enabled last, when the port is free for the main window. After a stop the bar stays where it
    // was.
    const BusScan& scan = m_driver->scan();
    if (!scan.stopped())
        barScan->setValue(ProgressSteps);
    lblScanState->setText(summaryText(scan));
    m_driverEvents.clear();
    m_driver.reset();
    m_host.end();
    enableChoices(true);
}

// Goes on from where the last call ended: m_modulesShown and m_collisionsShown count the entries
// already in the table, so this relies on the scan adding to the end of its lists. With 2 shown
// and 3 found, one row is added. Within a call the modules come before the collisions.
void frmBusScan::addRows()
{
    const BusScan& scan = m_driver->scan();
    for (; m_modulesShown < scan.modules().size(); ++m_modulesShown) {
        const BusScan::Module& m = scan.modules()[m_modulesShown];
        const int row = tblModules->rowCount();
        tblModules->insertRow(row);
        // A station written but not yet in effect: the module answers at the other one until it restarts.
        QString station = stationText(m.station);
        if (m.stationRegister && *m.stationRegister != m.station)
            station += QStringLiteral(" (寄存器为 %1, 重启后生效)").arg(*m.stationRegister);
        tblModules->setItem(row, StationColumn, cell(station));
        tblModules->setItem(row, RateColumn, cell(rateText(m.line)));
        tblModules->setItem(row, LineColumn, cell(frameText(m.line)));
        tblModules->setItem(row, IdColumn, cell(m.hardwareId ? QString::number(*m.hardwareId) : QStringLiteral("-")));
        QString temperature = QStringLiteral("-");
        if (m.moduleTemperature) {
            const Device::Parameter p = Device::Param("module-temperature");
            temperature = fromUtf8(Device::FormatReading(p, *m.moduleTemperature));
            // The unit goes behind a real value; a reading of another status stands as
            // FormatReading() words it.
            if (m.moduleTemperature->status == Device::Reading::Status::Value)
                temperature += QStringLiteral(" ") + fromUtf8(p.row->unit);
        }
        tblModules->setItem(row, TemperatureColumn, cell(temperature));
        auto* use = new QPushButton(QStringLiteral("使用"), tblModules);
        use->setToolTip(m_networkLine ? QStringLiteral("主窗口打开此网络端口, 站地址设为 %1").arg(m.station)
                                      : QStringLiteral("主窗口用此波特率打开串口, 站地址设为 %1").arg(m.station));
        use->setEnabled(false); // until the scan is over: the port is the scan's
        // The module and the port number are captured as copies: the button stays in the table
        // after onFinished() has destroyed the driver and its scan.
        connect(use, &QPushButton::clicked, this, [this, m, port = m_port] { m_host.use(port, m.line, m.station); });
        tblModules->setCellWidget(row, UseColumn, use);
    }
    for (; m_collisionsShown < scan.collisions().size(); ++m_collisionsShown) {
        const BusScan::Collision& c = scan.collisions()[m_collisionsShown];
        const int row = tblModules->rowCount();
        tblModules->insertRow(row);
        tblModules->setItem(row, StationColumn, cell(stationText(c.station)));
        tblModules->setItem(row, RateColumn, cell(rateText(c.line)));
        tblModules->setItem(row, LineColumn, cell(frameText(c.line)));
        tblModules->setItem(row, IdColumn, cell(QStringLiteral("站地址 %1 上有多个模块应答").arg(c.station)));
        // With IdColumn at 3 of 6 columns the text spans 3, over the places of the temperature and
        // the button: there is no single module to use here.
        tblModules->setSpan(row, IdColumn, 1, ColumnCount - IdColumn);
    }
}

// A network line's device server or gateway has line settings of its own: a row shows none.
QString frmBusScan::rateText(const LineSettings& line) const
{
    return m_networkLine ? QStringLiteral("网络端口") : QString::number(line.baudRate);
}

QString frmBusScan::frameText(const LineSettings& line) const
{
    return m_networkLine ? QStringLiteral("-") : fromUtf8(::FrameText(line));
}

// Called with false when a scan starts and with true when it is over. The stop button goes the
// opposite way to the rest.
void frmBusScan::enableChoices(bool enabled)
{
    for (QWidget* w : std::initializer_list<QWidget*>{cboScanPort, cboScanParity, cboScanStopBits, spnFirstStation,
                                                      spnLastStation, chkSweep, spnWait, cmdScanStart})
        w->setEnabled(enabled);
    for (QCheckBox* box : chkRates)
        box->setEnabled(enabled);
    cmdScanStop->setEnabled(!enabled);
    for (int row = 0; row < tblModules->rowCount(); ++row)
        if (QWidget* use = tblModules->cellWidget(row, UseColumn))
            use->setEnabled(enabled);
}

QString frmBusScan::progressText(const BusScan& scan) const
{
    const BusScan::Progress p = scan.currentProgress();
    // Rounded up, so that 1.2 seconds reads 2 and a scan with time left does not show 0.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(p.left).count();
    QString text = m_networkLine ? QStringLiteral("网络端口: ")
                                 : QStringLiteral("%1 bit/s %2 (%3/%4): ")
                                       .arg(p.line.baudRate)
                                       .arg(fromUtf8(::FrameText(p.line)))
                                       .arg(p.lineNumber)
                                       .arg(p.lineCount);
    text += QStringLiteral("站地址 %1, 已找到 %2 个模块").arg(stationText(p.station)).arg(p.found);
    if (p.collisions > 0)
        text += QStringLiteral(", %1 处多个模块应答").arg(p.collisions);
    if (p.otherDevices)
        text += QStringLiteral(", 站地址 00 无模块应答: 按其他设备每站等待 %1 ms (更慢的设备请设应答等待)")
                    .arg(std::chrono::ceil<std::chrono::milliseconds>(scan.current()->wait).count());
    return text + QStringLiteral(", 剩余约 %1 秒").arg(seconds);
}

// Asks m_driver as well as the scan, so onFinished() has to call it before the reset.
QString frmBusScan::summaryText(const BusScan& scan) const
{
    QString text = scan.stopped() ? QStringLiteral("已停止: ") : QStringLiteral("扫描完成: ");
    // A port failure takes the place of either opening, whether or not the scan counts as stopped.
    if (m_driver->portFailed())
        text = QStringLiteral("串口出错, 扫描中止: ");
    text += QStringLiteral("找到 %1 个模块").arg(scan.modules().size());
    if (!scan.collisions().empty())
        text += QStringLiteral(", %1 处多个模块应答").arg(scan.collisions().size());
    // Names the line settings the port would not open with, so that a result without modules is
    // not taken to cover them.
    if (!scan.refusedLines().empty()) {
        QStringList lines;
        for (const LineSettings& line : scan.refusedLines())
            lines << QStringLiteral("%1 bit/s %2").arg(line.baudRate).arg(fromUtf8(::FrameText(line)));
        text += QStringLiteral("; 串口无法以 %1 打开").arg(lines.join(QStringLiteral(", ")));
    }
    return text;
}
