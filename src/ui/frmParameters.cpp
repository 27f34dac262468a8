/*
 * Reads a module's parameters into a table, compares them with wanted values from a file or typed
 * in a cell, writes those values with read-back, and configures modules one after another in
 * production. A read or write is a Config::Step that run() starts, pump() feeds one request at a
 * time and finish() ends; produce() does the like for a Config::ProductionLine. Both send through
 * m_sender, and m_run numbers the runs so that a reply belonging to an ended one is dropped.
 * Results land in m_rows, which showRow() draws; busy() keeps a second run from starting.
 */
#include "ui/frmParameters.h"

#include "cli/Profile.h"
#include "device/DeviceLists.h"
#include "device/ReplyKinds.h"
#include "device/StationList.h"
#include "ui/Fonts.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QShortcut>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <utility>

namespace {

using Config::ReadResult;
using Config::WriteResult;

// Largest profile that openProfile accepts: 1 << 20 is 1048576 bytes.
constexpr qint64 MaxProfileBytes = 1 << 20;

// The length goes along with the pointer because a string_view need not end in a null character.
QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The parameter as the main window words it: its group's or button's caption, after the channel
// or relay as its selector lists them ("CH2 输入类型", "RY1 上限").
QString wordOf(const Device::Parameter& p)
{
    // Keyed by the row's field name without channel or relay, so one entry serves every instance
    // of a field.
    static const std::map<std::string_view, QString> words{
        {"station", QStringLiteral("站地址")},
        {"baud", QStringLiteral("波特率")},
        {"stop-bits", QStringLiteral("停止位")},
        {"parity", QStringLiteral("校验")},
        {"hardware-id", QStringLiteral("ID")},
        {"module-temperature", QStringLiteral("设备温度")},
        {"temperature", QStringLiteral("实时温度")},
        {"type", QStringLiteral("输入类型")},
        {"offset", QStringLiteral("偏移值")},
        {"enable", QStringLiteral("通道使能")},
        {"mode", QStringLiteral("模式")},
        {"source", QStringLiteral("输入源")},
        {"high", QStringLiteral("上限")},
        {"low", QStringLiteral("下限")},
    };
    // A field without an entry here is shown by its own field name, so a new parameter still gets
    // a readable row.
    const auto word = words.find(p.row->field);
    QString text = word != words.end() ? word->second : fromUtf8(p.row->field);
    // The instance counts from 0 and indexes the caption list of the row's family. A module
    // parameter takes neither branch and stays without a prefix.
    const auto instance = static_cast<std::size_t>(p.instance);
    if (p.row->family == Device::Family::Channel)
        text = fromUtf8(Device::CHx[instance]) + u' ' + text;
    else if (p.row->family == Device::Family::Relay)
        text = fromUtf8(Device::DACch[instance]) + u' ' + text;
    // The unit goes last, after the prefix, so a channel's row reads as caption, word, then the
    // unit in brackets.
    if (!p.row->unit.empty())
        text += QStringLiteral(" (%1)").arg(fromUtf8(p.row->unit));
    return text;
}

// The groups of the table, as the main window groups its controls.
struct Group {
    QString title;
    std::vector<Device::Parameter> parameters;
};

// Builds the table's content in display order. buildRows() turns it into rows once, and
// parameters(), assignments() and the writes keep this order.
std::vector<Group> groups()
{
    using Device::Family;
    using Device::Param;
    // The loop below fills the channel and relay groups by position, as all[1] and all[2]. A group
    // inserted before them shifts those indexes.
    std::vector<Group> all{
        {QStringLiteral("通讯与标识"),
         {Param("station"), Param("baud"), Param("stop-bits"), Param("parity"), Param("hardware-id")}},
        {QStringLiteral("四路通道"), {}},
        {QStringLiteral("继电器"), {}},
        {QStringLiteral("设备温度"), {Param("module-temperature")}}};
    // Fields are appended instance by instance: the first channel's temperature, type, offset and
    // enable, then the second channel's four, so one channel's values stand together.
    for (int i = 0; i < Device::InstanceCount; ++i) {
        for (const char* field : {"temperature", "type", "offset", "enable"})
            all[1].parameters.push_back(Param(field, Family::Channel, i));
        for (const char* field : {"mode", "source", "high", "low"})
            all[2].parameters.push_back(Param(field, Family::Relay, i));
    }
    return all;
}

QString exceptionText(std::uint8_t code)
{
    // The code is shown as two hexadecimal digits padded with 0: code 2 gives "02", code 11 gives
    // "0b".
    return QStringLiteral("模块拒绝: 异常 %1 (%2)")
        .arg(code, 2, 16, QChar(u'0'))
        .arg(fromUtf8(Device::ExceptionMeaning(code)));
}

QString readStateText(const ReadResult& r)
{
    // Two questions are answered in turn: whether a usable reply came at all, then what the
    // reading in it says. An unread parameter has no text, which leaves its state cell empty.
    switch (r.state) {
    case ReadResult::State::Unread: return {};
    case ReadResult::State::Refused: return exceptionText(r.exceptionCode);
    case ReadResult::State::NoReply: return QStringLiteral("无应答");
    case ReadResult::State::Garbled: return QStringLiteral("应答无效");
    case ReadResult::State::Read: break;
    }
    // Reached for State::Read alone. A reply can arrive properly and still carry a sensor error or
    // an exception, so Read does not by itself mean that there is a value.
    switch (r.value.reading.status) {
    case Device::Reading::Status::SensorError: return QStringLiteral("传感器错误");
    case Device::Reading::Status::Mismatch: return QStringLiteral("应答不符");
    case Device::Reading::Status::Exception: return exceptionText(r.value.reading.exceptionCode);
    case Device::Reading::Status::Value: break;
    }
    return QStringLiteral("已读取");
}

// Why a typed value cannot be written, in the window's words.
QString refusalText(const Device::Parameter& p, const Device::ParsedValue& parsed)
{
    using Refusal = Device::ParsedValue::Refusal;
    switch (parsed.refusal) {
    case Refusal::ReadOnly: return QStringLiteral("只读参数, 不能写入");
    // Lists the row's full list, including the baud rates that entriesOf() leaves out of the
    // cell's choice; typing one of those is answered by NotUsableFromPc.
    case Refusal::NotInList: {
        QStringList entries;
        for (const std::string_view entry : p.row->values)
            entries << fromUtf8(entry);
        return QStringLiteral("不在列表中: %1").arg(entries.join(QStringLiteral("、")));
    }
    case Refusal::NotUsableFromPc: return QStringLiteral("PC 不能使用此波特率");
    case Refusal::NotANumber: return QStringLiteral("不是数字");
    case Refusal::OutOfRange: return QStringLiteral("超出范围 %1").arg(fromUtf8(parsed.range));
    case Refusal::None: break;
    }
    // Reached when no refusal is named: the parser's own error text is passed on.
    return fromUtf8(parsed.error);
}

QString writeNoteText(const WriteResult& r)
{
    // Tells how far one value got. The text stands in the row's state cell, in the reason column
    // of the station table and in a production fault.
    switch (r.state) {
    case WriteResult::State::Pending: return QStringLiteral("未写入");
    case WriteResult::State::Unchanged: return QStringLiteral("与模块相同, 未写入");
    case WriteResult::State::Verified: return QStringLiteral("已写入, 读回一致");
    case WriteResult::State::Differs:
        // Without a read-back value the text ends after the words for "read back as", since the
        // value is replaced by an empty string.
        return QStringLiteral("已写入, 但读回为 %1").arg(fromUtf8(r.readBack ? Cli::ValueText(*r.readBack) : ""));
    case WriteResult::State::Refused: return exceptionText(r.exceptionCode);
    case WriteResult::State::NoReply: return QStringLiteral("无应答");
    case WriteResult::State::Garbled: return QStringLiteral("应答无效");
    case WriteResult::State::Unreadable: return QStringLiteral("已写入 (不能读回核对)");
    case WriteResult::State::OutsideMap: return QStringLiteral("代码不在参数表内, 模块也未保存此代码: 配置未写入");
    }
    return {};
}

// Whether a write result counts as failed. Pending is among the faults, so a value that a stopped
// run did not reach counts as failed; Unreadable is not, since it was written and merely cannot be
// checked.
bool isFault(WriteResult::State state)
{
    return state != WriteResult::State::Unchanged && state != WriteResult::State::Verified
        && state != WriteResult::State::Unreadable;
}

// The list entries a cell offers: the row's list, without the rates a PC cannot use.
QStringList entriesOf(const Device::Parameter& p)
{
    // An empty list means that the value is typed: ValueDelegate then falls back to the ordinary
    // line editor.
    QStringList entries;
    for (std::size_t i = 0; i < p.row->values.size(); ++i) {
        const int position = static_cast<int>(i);
        // The row is recognised by its address in the parameter table. A position that the baud
        // rule would change to another one is a rate the PC cannot use; offering it would end in a
        // refusal.
        if (p.row == &Device::Row("baud", Device::Family::Module) && Device::ApplyBaudListRule(position) != position)
            continue;
        entries << fromUtf8(p.row->values[i]);
    }
    return entries;
}

// A list value is chosen from the row's list; other values are typed.
class ValueDelegate final : public QStyledItemDelegate {
public:
    // The entries are asked for by table row when an editor opens, so the delegate keeps no copy
    // of the parameter table.
    ValueDelegate(std::function<QStringList(int row)> entries, QObject* parent)
        : QStyledItemDelegate(parent), m_entries(std::move(entries))
    {
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The view owns the editor through its parent. The kind of editor made here decides the
        // branch taken in the two methods below, which recognise it by a cast.
        const QStringList entries = m_entries(index.row());
        if (entries.isEmpty())
            return QStyledItemDelegate::createEditor(parent, option, index);
        auto* list = new QComboBox(parent);
        list->addItems(entries);
        return list;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        // findText gives -1 for a text not in the list, such as that of an empty cell; max turns
        // this into 0 and the list opens at its first entry.
        if (auto* list = qobject_cast<QComboBox*>(editor))
            list->setCurrentIndex(std::max(0, list->findText(index.data().toString())));
        else
            QStyledItemDelegate::setEditorData(editor, index);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        // Setting the model's data raises itemChanged, so a chosen entry passes through
        // onItemChanged() and its parser just like a typed text.
        if (auto* list = qobject_cast<QComboBox*>(editor))
            model->setData(index, list->currentText());
        else
            QStyledItemDelegate::setModelData(editor, model, index);
    }

private:
    std::function<QStringList(int row)> m_entries;
};

// Background of a wanted value that differs from the one read.
const QColor DifferenceColour(255, 226, 153);
// Text colour of a failed read or write in the state column, and of a failed station's result.
const QColor FaultColour(180, 0, 0);

} // namespace

// Sets up the window without sending anything. The sender gets a function that asks the host for
// the exchange rather than a pointer kept from now, because the host's exchange belongs to a port
// that may be loaded and released.
frmParameters::frmParameters(RecorderHost host, ProductionHost production, const WindowTimerFactory& makeTimer,
                             QWidget* parent)
    : QWidget(parent, Qt::Window),
      m_host(std::move(host)),
      m_sender([this] { return m_host.exchange(); }),
      m_productionHost(std::move(production)),
      m_waitTimer(makeTimer())
{
    m_waitTimer->stop();
    // Stopping the timer first makes each wait end in one tick. produce() may start the timer
    // again for the next wait, so the stop must not come after it.
    m_waitTick = m_waitTimer->Tick.subscribe([this] {
        m_waitTimer->stop();
        produce();
    });
    setObjectName(QStringLiteral("frmParameters"));
    setWindowTitle(QStringLiteral("参数配置"));
    setFont(SongTiFont(10.5));
    // The controls come first: buildRows() inserts into the table made there.
    buildControls();
    buildRows();
    // Within a 1366x768 screen, with its task bar and the window's frame.
    resize(900, 640);

    // The questions to the user are replaceable functions, so a caller can answer them without a
    // dialog. An empty answer means cancelled.
    AskSavePath = [this](const QString& suggested) {
        return QFileDialog::getSaveFileName(this, QStringLiteral("保存配置文件"), suggested,
                                            QStringLiteral("配置文件 (*.json);;所有文件 (*)"));
    };
    AskOpenPath = [this](const QString& suggested) {
        return QFileDialog::getOpenFileName(this, QStringLiteral("打开配置文件"), suggested,
                                            QStringLiteral("配置文件 (*.json);;所有文件 (*)"));
    };
    // No overwrite question here: an existing log is a normal choice, as startProduction() takes
    // over the modules it already lists.
    AskLogPath = [this](const QString& suggested) {
        return QFileDialog::getSaveFileName(this, QStringLiteral("生产记录文件"), suggested,
                                            QStringLiteral("CSV 文件 (*.csv);;所有文件 (*)"), nullptr,
                                            QFileDialog::DontConfirmOverwrite);
    };
    AskStations = [this] {
        return QInputDialog::getText(this, QStringLiteral("写入多个站"),
                                     QStringLiteral("站地址 (例如 1-8 或 1,3,5-7):"));
    };
    portStateChanged();
}

frmParameters::~frmParameters()
{
    // The number changes before the sender is cancelled, so an outcome delivered on the way out
    // finds another run and does not touch the window being destroyed.
    ++m_run;
    m_waitTimer->stop();
    m_sender.cancel();
}

bool frmParameters::busy() const
{
    // A production run counts as busy until it is Finished, also while it waits for a module or
    // for the choice between retry and skip. m_production itself outlives the run so that its
    // result stays on show.
    return m_step || (m_production && m_production->state() != Config::ProductionLine::State::Finished);
}

// Creates the controls, lays them out and connects them. It ends with setBusy(false), which also
// touches the production controls, so buildProduction() has to run before that.
void frmParameters::buildControls()
{
    const auto button = [this](const char* name, const QString& caption, const QString& toolTip) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setToolTip(toolTip);
        return b;
    };
    cmdReadAll = button("cmdReadAll", QStringLiteral("全部读取"), QStringLiteral("读取模块的全部参数"));
    cmdStop = button("cmdStop", QStringLiteral("停止"), QStringLiteral("停止读取或写入 (Esc)"));
    cmdOpen = button("cmdOpen", QStringLiteral("打开…"), QStringLiteral("打开配置文件, 与模块的值比较 (Ctrl+O)"));
    cmdSave = button("cmdSave", QStringLiteral("保存…"), QStringLiteral("把表中的值保存为配置文件 (Ctrl+S)"));
    cmdWrite = button("cmdWrite", QStringLiteral("写入"), QStringLiteral("写入与模块不同的值, 每个值写后读回核对"));
    cmdWriteStations = button("cmdWriteStations", QStringLiteral("写入多个站…"),
                              QStringLiteral("把配置值写入多个站, 每个站都读回核对"));
    chkWriteAll = new QCheckBox(QStringLiteral("全部写入 (含相同的值)"), this);
    chkWriteAll->setObjectName(QStringLiteral("chkWriteAll"));
    chkLine = new QCheckBox(QStringLiteral("写入通讯参数 (站地址、波特率、停止位、校验)"), this);
    chkLine->setObjectName(QStringLiteral("chkLine"));
    chkLine->setToolTip(QStringLiteral("最后写入; 模块在 \"重启模块\" 后使用"));

    tblParameters = new QTableWidget(0, ColumnCount, this);
    tblParameters->setObjectName(QStringLiteral("tblParameters"));
    tblParameters->setHorizontalHeaderLabels(
        {QStringLiteral("参数"), QStringLiteral("模块中的值"), QStringLiteral("配置值"), QStringLiteral("状态")});
    tblParameters->verticalHeader()->hide();
    tblParameters->verticalHeader()->setDefaultSectionSize(22);
    // The state column takes the rest of the width, since it holds the longest texts.
    tblParameters->horizontalHeader()->setStretchLastSection(true);
    tblParameters->setColumnWidth(NameColumn, 190);
    tblParameters->setColumnWidth(ModuleColumn, 170);
    tblParameters->setColumnWidth(ProfileColumn, 170);
    tblParameters->setSelectionMode(QAbstractItemView::SingleSelection);
    tblParameters->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                                   | QAbstractItemView::AnyKeyPressed);
    // The table does not take ownership of a delegate, hence the table as its parent. A title row
    // has no Row and yields an empty list.
    tblParameters->setItemDelegateForColumn(ProfileColumn, new ValueDelegate(
                                                               [this](int tableRow) {
                                                                   const Row* row = rowAt(tableRow);
                                                                   return row ? entriesOf(row->parameter)
                                                                              : QStringList();
                                                               },
                                                               tblParameters));

    tblStations = new QTableWidget(0, 4, this);
    tblStations->setObjectName(QStringLiteral("tblStations"));
    tblStations->setHorizontalHeaderLabels(
        {QStringLiteral("站地址"), QStringLiteral("结果"), QStringLiteral("写入"), QStringLiteral("原因")});
    tblStations->verticalHeader()->hide();
    tblStations->horizontalHeader()->setStretchLastSection(true);
    // Results only: the rows are written by nextStation() and the user cannot change them.
    tblStations->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblStations->setFixedHeight(120);
    tblStations->hide();

    prgProgress = new QProgressBar(this);
    prgProgress->setObjectName(QStringLiteral("prgProgress"));
    // A range of 0 to 0 would make the bar show endless activity; 0 to 1 with value 0 shows an
    // empty bar.
    prgProgress->setRange(0, 1);
    prgProgress->setValue(0);
    prgProgress->setFixedWidth(200);
    lblState = new QLabel(this);
    lblState->setObjectName(QStringLiteral("lblState"));
    // File names and typed text appear in this label; as plain text, any markup in them is shown
    // literally.
    lblState->setTextFormat(Qt::PlainText);
    lblState->setWordWrap(true);

    cmdProductionMode = button("cmdProductionMode", QStringLiteral("生产配置"),
                               QStringLiteral("生产线: 逐个配置出厂设置的模块, 分配站地址并记录"));
    cmdProductionMode->setCheckable(true);
    // Needed before the layout below, which places the frame made there.
    buildProduction();
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {cmdReadAll, cmdStop, cmdOpen, cmdSave, cmdWrite, cmdWriteStations})
        buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(cmdProductionMode);
    auto* options = new QHBoxLayout;
    options->addWidget(chkWriteAll);
    options->addWidget(chkLine);
    options->addStretch();
    auto* state = new QHBoxLayout;
    state->addWidget(prgProgress);
    state->addWidget(lblState, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addLayout(options);
    layout->addWidget(tblParameters, 1);
    layout->addWidget(tblStations);
    layout->addWidget(fraProduction);
    layout->addLayout(state);

    connect(cmdReadAll, &QPushButton::clicked, this, &frmParameters::readAll);
    connect(cmdStop, &QPushButton::clicked, this, &frmParameters::stop);
    connect(cmdWrite, &QPushButton::clicked, this, &frmParameters::write);
    // The host learns the chosen path before the file is written, so the choice is noted even if
    // saving then fails.
    connect(cmdSave, &QPushButton::clicked, this, [this] {
        const QString path = AskSavePath(m_host.suggestPath(QStringLiteral("mv48t-profile.json")));
        if (path.isEmpty())
            return;
        m_host.fileChosen(path);
        saveProfile(path);
    });
    connect(cmdOpen, &QPushButton::clicked, this, [this] {
        const QString path = AskOpenPath(m_host.suggestPath(QStringLiteral("mv48t-profile.json")));
        if (path.isEmpty())
            return;
        m_host.fileChosen(path);
        openProfile(path);
    });
    connect(cmdWriteStations, &QPushButton::clicked, this, [this] {
        const QString text = AskStations();
        if (text.isEmpty())
            return;
        // The text is checked as a whole before anything is sent: one bad part refuses the entire
        // list, and no station is written.
        const auto stations = Device::ParseStationList(text.toStdString());
        if (!stations) {
            showState(QStringLiteral("站地址列表 \"%1\" 无效: 应为 1 到 247, 例如 1-8 或 1,3,5-7").arg(text));
            return;
        }
        writeStations(*stations);
    });
    // Connected before buildRows() fills the table, which is why filling has to be marked by
    // m_filling.
    connect(tblParameters, &QTableWidget::itemChanged, this, &frmParameters::onItemChanged);
    // The shortcuts click the buttons instead of calling the methods: a disabled button ignores
    // click(), so Ctrl+S and Ctrl+O do nothing while a run is going.
    auto* save = new QShortcut(QKeySequence::Save, this);
    connect(save, &QShortcut::activated, cmdSave, &QPushButton::click);
    auto* open = new QShortcut(QKeySequence::Open, this);
    connect(open, &QShortcut::activated, cmdOpen, &QPushButton::click);
    // Escape calls stop() directly, which returns without effect when nothing runs.
    auto* stop = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(stop, &QShortcut::activated, this, &frmParameters::stop);
    setBusy(false);
}

// Builds the production panel, hidden until its mode button is pressed. Its inputs are read when
// the start button is clicked, so later changes do not reach a run already started.
void frmParameters::buildProduction()
{
    fraProduction = new QGroupBox(QStringLiteral("生产配置"), this);
    fraProduction->setObjectName(QStringLiteral("fraProduction"));
    fraProduction->hide();
    txtFirstStation = new QSpinBox(fraProduction);
    txtFirstStation->setObjectName(QStringLiteral("txtFirstStation"));
    // The addresses a single Modbus station can have; 0 is the broadcast address.
    txtFirstStation->setRange(1, 247);
    txtCount = new QSpinBox(fraProduction);
    txtCount->setObjectName(QStringLiteral("txtCount"));
    txtCount->setRange(0, 10000);
    // A spin box shows this text at its minimum, here 0. startProduction() treats 0 as no limit
    // and leaves the plan's count unset.
    txtCount->setSpecialValueText(QStringLiteral("不限"));
    txtLogPath = new QLineEdit(fraProduction);
    txtLogPath->setObjectName(QStringLiteral("txtLogPath"));
    txtLogPath->setPlaceholderText(QStringLiteral("每个模块一行 (CSV)"));
    const auto button = [this](const char* name, const QString& caption) {
        auto* b = new QPushButton(caption, fraProduction);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    cmdChooseLog = button("cmdChooseLog", QStringLiteral("选择…"));
    cmdProductionStart = button("cmdProductionStart", QStringLiteral("开始"));
    cmdProductionStop = button("cmdProductionStop", QStringLiteral("停止"));
    cmdRetry = button("cmdRetry", QStringLiteral("重试"));
    cmdSkip = button("cmdSkip", QStringLiteral("跳过"));
    lblProduction = new QLabel(fraProduction);
    lblProduction->setObjectName(QStringLiteral("lblProduction"));
    lblProduction->setFont(SongTiFont(14, true));
    lblProduction->setTextFormat(Qt::PlainText);
    lblProduction->setWordWrap(true);
    lblProduced = new QLabel(fraProduction);
    lblProduced->setObjectName(QStringLiteral("lblProduced"));

    auto* grid = new QGridLayout(fraProduction);
    grid->addWidget(new QLabel(QStringLiteral("起始站地址"), fraProduction), 0, 0);
    grid->addWidget(txtFirstStation, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("数量"), fraProduction), 0, 2);
    grid->addWidget(txtCount, 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("记录文件"), fraProduction), 0, 4);
    grid->addWidget(txtLogPath, 0, 5);
    grid->addWidget(cmdChooseLog, 0, 6);
    auto* actions = new QHBoxLayout;
    for (QPushButton* b : {cmdProductionStart, cmdProductionStop, cmdRetry, cmdSkip})
        actions->addWidget(b);
    actions->addWidget(lblProduced, 1);
    grid->addLayout(actions, 1, 0, 1, 7);
    grid->addWidget(lblProduction, 2, 0, 1, 7);
    grid->setColumnStretch(5, 1);

    // The panel takes the place of the station results. Switching it off does not bring that table
    // back; writeStations() shows it again.
    connect(cmdProductionMode, &QPushButton::toggled, this, [this](bool on) {
        fraProduction->setVisible(on);
        if (on)
            tblStations->hide();
        showProduction();
    });
    connect(cmdChooseLog, &QPushButton::clicked, this, [this] {
        const QString path = AskLogPath(m_host.suggestPath(QStringLiteral("mv48t-production.csv")));
        if (path.isEmpty())
            return;
        m_host.fileChosen(path);
        txtLogPath->setText(path);
    });
    connect(cmdProductionStart, &QPushButton::clicked, this,
            [this] { startProduction(txtFirstStation->value(), txtCount->value(), txtLogPath->text()); });
    connect(cmdProductionStop, &QPushButton::clicked, this, &frmParameters::stopProduction);
    connect(cmdRetry, &QPushButton::clicked, this, &frmParameters::retryModule);
    connect(cmdSkip, &QPushButton::clicked, this, &frmParameters::skipModule);
}

// Makes one title row per group and one row per parameter. Title rows take table rows but have no
// entry in m_rows: station is m_rows[0] at table row 1, while the first channel's temperature is
// m_rows[5] at table row 7, after two titles and five parameters. Hence rowOf() and rowAt()
// instead of plain indexing.
void frmParameters::buildRows()
{
    // Each cell set here raises itemChanged; the flag keeps onItemChanged() from taking that for
    // the user's input.
    m_filling = true;
    QFont groupFont = font();
    groupFont.setBold(true);
    for (const Group& group : groups()) {
        const int title = tblParameters->rowCount();
        tblParameters->insertRow(title);
        auto* item = new QTableWidgetItem(group.title);
        // Enabled but neither selectable nor editable, so a title cannot be chosen or typed over.
        item->setFlags(Qt::ItemIsEnabled);
        item->setFont(groupFont);
        item->setBackground(palette().alternateBase());
        tblParameters->setItem(title, NameColumn, item);
        tblParameters->setSpan(title, NameColumn, 1, ColumnCount);
        for (const Device::Parameter& p : group.parameters) {
            const int at = tblParameters->rowCount();
            tblParameters->insertRow(at);
            Row row;
            row.parameter = p;
            row.tableRow = at;
            // A starting value for the reading. Its resolution has no effect while the state is
            // Unread, because showRow() looks at the value after a read alone.
            row.read = {p, ReadResult::State::Unread, {p, {}, Device::ChannelResolution::Tenths}, 0};
            for (int column = 0; column < ColumnCount; ++column) {
                auto* cell = new QTableWidgetItem;
                Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
                // Just the wanted value of a writable parameter can be edited; the other cells are
                // for display.
                if (column == ProfileColumn && p.row->writable)
                    flags |= Qt::ItemIsEditable;
                cell->setFlags(flags);
                tblParameters->setItem(at, column, cell);
            }
            tblParameters->item(at, NameColumn)->setText(wordOf(p));
            // The caption is the window's wording; the tooltip gives the parameter's own name.
            tblParameters->item(at, NameColumn)->setToolTip(fromUtf8(p.name()));
            if (!p.row->writable)
                tblParameters->item(at, ProfileColumn)->setToolTip(QStringLiteral("只读"));
            // m_rows grows here and nowhere else in this code. The pointers that rowAt() hands out
            // rely on that, since a growing vector may move its elements.
            m_rows.push_back(row);
        }
    }
    m_filling = false;
}

int frmParameters::rowOf(const Device::Parameter& p) const
{
    for (const Row& row : m_rows)
        if (row.parameter == p)
            return row.tableRow;
    // No row has table row -1, so rowAt(rowOf(p)) gives null for a parameter outside the table and
    // callers need one check.
    return -1;
}

// The table's parameters in display order, which is the order handed to a full read.
std::vector<Device::Parameter> frmParameters::parameters() const
{
    std::vector<Device::Parameter> all;
    for (const Row& row : m_rows)
        all.push_back(row.parameter);
    return all;
}

// Every wanted value, with the station and line settings among them. Production uses this; the two
// write commands go through writesToMake(), which sorts or drops those.
std::vector<Cli::Assignment> frmParameters::assignments() const
{
    std::vector<Cli::Assignment> all;
    for (const Row& row : m_rows)
        if (row.wanted)
            all.push_back({row.parameter, *row.wanted});
    return all;
}

// Null for a title row and for a row outside the table. The pointer refers into m_rows and is not
// owned by the caller.
frmParameters::Row* frmParameters::rowAt(int tableRow)
{
    const auto it = std::find_if(m_rows.begin(), m_rows.end(), [&](const Row& r) { return r.tableRow == tableRow; });
    return it == m_rows.end() ? nullptr : &*it;
}

// Checks the port before the station and tells the user what is missing. A caller that gets
// nullopt just returns, as the message is already shown.
std::optional<std::uint8_t> frmParameters::usableStation()
{
    if (!m_host.maySend()) {
        showState(QStringLiteral("请先在主窗口打开串口"));
        return std::nullopt;
    }
    const auto station = m_host.station();
    if (!station)
        showState(QStringLiteral("请在主窗口的地址框填写站地址 (1 到 247)"));
    return station;
}

// Starts a read of the whole table. Wanted values and their edited marks stay, so after the read
// each can be compared with what the module holds.
void frmParameters::readAll()
{
    if (busy())
        return;
    const auto station = usableStation();
    if (!station)
        return;
    // Old readings are withdrawn first; if the module stops answering halfway, the rows not
    // reached show no value instead of an outdated one.
    for (Row& row : m_rows) {
        row.read.state = ReadResult::State::Unread;
        row.note.clear();
        showRow(row);
    }
    showState(QStringLiteral("读取中: 站地址 %1").arg(*station));
    // The table is updated after each answer through the first callback and once more at the end
    // through the second. The casts hold because run() passes back the very step made here.
    run(
        std::make_unique<Config::ReadAll>(parameters(), *station, m_host.resolution()),
        [this](Config::Step& step) { takeRead(static_cast<const Config::ReadAll&>(step)); },
        [this](Config::Step& step) {
            const auto& read = static_cast<const Config::ReadAll&>(step);
            takeRead(read);
            // Counts replies that were received, so one that reports a sensor error is included.
            const auto count = std::count_if(read.results().begin(), read.results().end(),
                                             [](const ReadResult& r) { return r.state == ReadResult::State::Read; });
            if (!read.moduleAnswered())
                showState(QStringLiteral("模块无应答"));
            else if (read.complete())
                showState(QStringLiteral("已读取全部 %1 个参数").arg(count));
            else
                showState(QStringLiteral("已读取 %1 个参数, %2 个未读取").arg(count).arg(m_rows.size() - count));
        });
}

// Takes over a read's results so far. It is called repeatedly with the same growing set, and
// redraws each row that has a result.
void frmParameters::takeRead(const Config::ReadAll& read)
{
    for (const ReadResult& r : read.results()) {
        const int at = rowOf(r.parameter);
        // An Unread result is passed over, so a read that covers or has reached just some
        // parameters leaves the other rows' readings alone.
        if (Row* row = rowAt(at); row && r.state != ReadResult::State::Unread) {
            row->read = r;
            showRow(*row);
        }
    }
}

// Collects the wanted values in sending order: settings used at once come first, those that wait
// for a restart last. With station, a channel offset and a relay limit wanted, the order is
// offset, limit, station. Without withLine the last part is left out and its captions go to
// skippedLine.
std::vector<Cli::Assignment> frmParameters::writesToMake(bool withLine, QStringList& skippedLine) const
{
    std::vector<Cli::Assignment> first;
    std::vector<Cli::Assignment> last;
    for (const Row& row : m_rows) {
        if (!row.wanted)
            continue;
        const Cli::Assignment a{row.parameter, *row.wanted};
        if (!Device::TakesEffectAtRestart(*row.parameter.row))
            first.push_back(a);
        else if (withLine)
            last.push_back(a);
        else
            skippedLine << wordOf(row.parameter);
    }
    // Both parts keep the table's order within themselves.
    first.insert(first.end(), last.begin(), last.end());
    return first;
}

// Writes the wanted values to the station chosen in the main window. Values are checked for before
// the port and station, so with nothing to write the message speaks of values even when the port
// is closed.
void frmParameters::write()
{
    if (busy())
        return;
    QStringList skippedLine;
    std::vector<Cli::Assignment> writes = writesToMake(chkLine->isChecked(), skippedLine);
    // skippedLine tells two empty cases apart: no wanted values at all, or line settings alone
    // while their box is not ticked.
    if (writes.empty()) {
        showState(skippedLine.isEmpty() ? QStringLiteral("没有要写入的值: 请先打开配置文件或修改配置值")
                                        : QStringLiteral("没有要写入的值: 通讯参数只在勾选 \"写入通讯参数\" 时写入"));
        return;
    }
    const auto station = usableStation();
    if (!station)
        return;
    for (Row& row : m_rows) {
        row.note.clear();
        showRow(row);
    }
    showState(QStringLiteral("写入中: 站地址 %1").arg(*station));
    // The state of the write-all box is taken here, at the start. No callback for single answers
    // is given, so the rows show their results when the step ends.
    run(std::make_unique<Config::ApplyProfile>(std::move(writes), *station, m_host.resolution(),
                                               chkWriteAll->isChecked()),
        {}, [this, skippedLine](Config::Step& step) {
            const auto& apply = static_cast<const Config::ApplyProfile&>(step);
            takeWrites(apply);
            if (apply.noModule()) {
                showState(QStringLiteral("模块无应答: 没有写入"));
                return;
            }
            int verified = 0;
            int failed = 0;
            QStringList restart;
            // Verified results and faults are counted apart. Unchanged and Unreadable fall in
            // neither: three verified, one unchanged and one refused give 3 verified and 1 failed.
            for (const WriteResult& r : apply.results()) {
                verified += r.state == WriteResult::State::Verified ? 1 : 0;
                failed += isFault(r.state) ? 1 : 0;
                // What passes this test was written and takes effect at a restart: Verified, or
                // Unreadable. An unchanged setting needs no reminder to restart the module.
                if (!isFault(r.state) && r.state != WriteResult::State::Unchanged
                    && Device::TakesEffectAtRestart(*r.assignment.parameter.row))
                    restart << wordOf(r.assignment.parameter) + u' '
                                   + fromUtf8(Cli::WrittenText(r.assignment.parameter, r.assignment.value));
            }
            // Both numbers must be 0 to say that the module already had the values; nothing
            // written together with a fault is reported as a failure count.
            QString text = apply.written() == 0 && failed == 0
                             ? QStringLiteral("模块已有这些值, 没有写入")
                             : QStringLiteral("写入完成: 写入 %1 个, 读回一致 %2 个, 失败 %3 个")
                                   .arg(apply.written())
                                   .arg(verified)
                                   .arg(failed);
            if (!restart.isEmpty())
                text +=
                    QStringLiteral("; %1 已写入: 模块在 \"重启模块\" 后使用").arg(restart.join(QStringLiteral("、")));
            if (!skippedLine.isEmpty())
                text += QStringLiteral("; 未写入通讯参数: %1").arg(skippedLine.join(QStringLiteral("、")));
            showState(text);
        });
}

// Moves the outcome of a write into the rows.
void frmParameters::takeWrites(const Config::ApplyProfile& apply)
{
    // The step's own reading comes first and the read-back values go over it. The other way round,
    // a row would show the value from before the write.
    takeRead(apply.reading());
    for (const WriteResult& r : apply.results()) {
        Row* row = rowAt(rowOf(r.assignment.parameter));
        if (!row)
            continue;
        // Also done when the read-back differs, so the module's column shows what the module
        // really holds.
        if (r.readBack) {
            row->read.state = ReadResult::State::Read;
            row->read.value = *r.readBack;
        }
        row->note = writeNoteText(r);
        row->noteIsFault = isFault(r.state);
        // After a fault the edited mark stays, and the cell remains bold as a value still to be
        // written.
        if (!isFault(r.state))
            row->edited = false;
        showRow(*row);
    }
}

// Writes the same values to several stations, one after another. The closed port gets a message; a
// run already going makes the call return silently.
void frmParameters::writeStations(const std::vector<int>& stations)
{
    if (busy() || !m_host.maySend()) {
        if (!m_host.maySend())
            showState(QStringLiteral("请先在主窗口打开串口"));
        return;
    }
    // Several modules never take one station and one set of line settings.
    QStringList skippedLine;
    // Built once and kept for the whole series, so each station gets the same values.
    m_stationWrites = writesToMake(false, skippedLine);
    if (m_stationWrites.empty()) {
        showState(QStringLiteral("没有要写入的值: 请先打开配置文件或修改配置值"));
        return;
    }
    // Results of an earlier series are removed; each station adds its row when it is done.
    tblStations->setRowCount(0);
    tblStations->show();
    m_stationsLeft = stations;
    nextStation();
}

// Takes the next station off the list and runs a write for it; the write's end adds a result row
// and calls this again. An empty list ends the series with the totals.
void frmParameters::nextStation()
{
    if (m_stationsLeft.empty()) {
        int failed = 0;
        // The totals are counted from the result cells: three rows, one of them failed, give 2
        // succeeded and 1 failed. The word compared here has to match the one put into the cell
        // below.
        for (int i = 0; i < tblStations->rowCount(); ++i)
            failed += tblStations->item(i, 1)->text() == QStringLiteral("成功") ? 0 : 1;
        showState(QStringLiteral("写入多个站完成: %1 个站成功, %2 个站失败")
                      .arg(tblStations->rowCount() - failed)
                      .arg(failed));
        return;
    }
    m_stationNow = m_stationsLeft.front();
    // Removed before its write starts, so the list holds the stations still to come and clearing
    // it in stop() ends the series after the current one.
    m_stationsLeft.erase(m_stationsLeft.begin());
    showState(QStringLiteral("写入中: 站地址 %1").arg(m_stationNow));
    // The step gets a copy of the values, as the next station needs them again. Addresses up to
    // 247 fit the byte.
    run(std::make_unique<Config::ApplyProfile>(m_stationWrites, static_cast<std::uint8_t>(m_stationNow),
                                               m_host.resolution(), chkWriteAll->isChecked()),
        {}, [this](Config::Step& step) {
            const auto& apply = static_cast<const Config::ApplyProfile&>(step);
            QString why;
            if (apply.noModule()) {
                why = QStringLiteral("模块无应答");
            } else {
                // The first fault alone is given as the reason, with the caption of its parameter.
                for (const WriteResult& r : apply.results())
                    if (isFault(r.state) && why.isEmpty())
                        why = wordOf(r.assignment.parameter) + QStringLiteral(": ") + writeNoteText(r);
            }
            const bool ok = apply.succeeded();
            // Neither a silent module nor a faulty value explains the failure, so the step was
            // ended early.
            if (!ok && why.isEmpty())
                why = QStringLiteral("已停止");
            const int at = tblStations->rowCount();
            tblStations->insertRow(at);
            const QStringList cells{QString::number(m_stationNow), ok ? QStringLiteral("成功") : QStringLiteral("失败"),
                                    QString::number(apply.written()), why};
            for (int column = 0; column < cells.size(); ++column)
                tblStations->setItem(at, column, new QTableWidgetItem(cells[column]));
            if (!ok)
                tblStations->item(at, 1)->setForeground(FaultColour);
            // finish() has already cleared the ended step, so the next run can start from inside
            // this callback.
            nextStation();
        });
}

// Starts a step and takes ownership of it. Callers check busy() first or come from the end of the
// step before. answered may be empty; finished is called once, also when the run is stopped.
void frmParameters::run(std::unique_ptr<Config::Step> step, std::function<void(Config::Step&)> answered,
                        std::function<void(Config::Step&)> finished)
{
    // A new number turns callbacks left over from an earlier run into strangers, which pump() then
    // ignores.
    ++m_run;
    m_step = std::move(step);
    m_answered = std::move(answered);
    m_finished = std::move(finished);
    setBusy(true);
    pump();
}

// One turn of the step's cycle: ask for the next request, send it, and on its outcome hand it to
// the step and come back here. The next request may depend on the last answer, so one is enqueued
// at a time.
void frmParameters::pump()
{
    if (!m_step)
        return;
    showProgress(m_step.get());
    const auto request = m_step->next();
    // No request means that the step is done. This can happen on the first call, in which case
    // finish() runs before run() returns.
    if (!request) {
        finish();
        return;
    }
    // The run number is captured by value at the time of sending; comparing it with m_run later
    // shows whether this outcome is still wanted.
    m_sender.enqueue({*request, Device::rkNone, {}, [this, run = m_run](const BackgroundSender::Outcome& outcome) {
                          if (run != m_run || !m_step)
                              return;
                          m_step->take(outcome);
                          if (m_answered)
                              m_answered(*m_step);
                          pump();
                      }});
}

// Ends the current step, whether it is done or stopped, and reports it to the callback given to
// run().
void frmParameters::finish()
{
    ++m_run;
    // Step and callback move into local variables because the callback may call run(), as
    // nextStation() does, and fill the members anew. Called from the member, the function would be
    // replaced while it runs.
    const std::unique_ptr<Config::Step> step = std::move(m_step);
    const auto finished = std::exchange(m_finished, {});
    m_answered = {};
    // The window is idle before the callback runs; if that starts another step, run() sets it busy
    // again and this order keeps it so.
    setBusy(false);
    showProgress(step.get());
    if (step && finished)
        finished(*step);
}

// Stops whichever kind of run is going. A production run has its own way out because the PC's line
// settings must be put back.
void frmParameters::stop()
{
    if (m_production && m_production->state() != Config::ProductionLine::State::Finished) {
        stopProduction();
        return;
    }
    if (!m_step)
        return;
    // Cleared before finish(), whose callback would otherwise go on to the next station. With the
    // list empty, that callback adds the current station's row and shows the totals.
    m_stationsLeft.clear();
    m_step->stop();
    m_sender.cancel();
    finish();
    // The callback has just set its summary, so the note is added to that text and does not
    // replace it.
    showState(lblState->text() + QStringLiteral(" (已停止)"));
}

// To be called when the main window's port opens or closes. A port closed during a run ends the
// run, and the message then replaces the one left by stop().
void frmParameters::portStateChanged()
{
    // While production changes the line settings through useLine, the port may be found closed on
    // purpose; m_changingLine keeps that from ending the run.
    if (m_changingLine || !busy() || m_host.portOpen())
        return;
    stop();
    showState(QStringLiteral("串口已关闭: 已停止"));
}

void frmParameters::closeEvent(QCloseEvent* event)
{
    // Closing the window ends a run in progress, so nothing more is sent for a window the user no
    // longer sees.
    stop();
    QWidget::closeEvent(event);
}

// A null step shows as an empty bar.
void frmParameters::showProgress(const Config::Step* step)
{
    const Config::Step::Progress progress = step ? step->progress() : Config::Step::Progress{};
    // At least 1 as the maximum: with nothing planned the range would be 0 to 0, which the bar
    // draws as endless activity.
    prgProgress->setRange(0, static_cast<int>(std::max<std::size_t>(progress.planned, 1)));
    prgProgress->setValue(static_cast<int>(progress.done));
}

// Locks the controls that start something or change its input. The production mode button is among
// them, so the panel cannot be folded away during a run. Retry and skip depend on the production's
// state and are set in showProduction().
void frmParameters::setBusy(bool busy)
{
    for (QPushButton* b :
         {cmdReadAll, cmdOpen, cmdSave, cmdWrite, cmdWriteStations, cmdProductionStart, cmdProductionMode})
        b->setEnabled(!busy);
    for (QWidget* w : std::initializer_list<QWidget*>{txtFirstStation, txtCount, txtLogPath, cmdChooseLog})
        w->setEnabled(!busy);
    cmdStop->setEnabled(busy);
    cmdProductionStop->setEnabled(busy && m_production);
    // With no edit triggers the user cannot open a cell while a run is using the wanted values.
    tblParameters->setEditTriggers(busy ? QAbstractItemView::NoEditTriggers
                                        : QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                                              | QAbstractItemView::AnyKeyPressed);
}

void frmParameters::showState(const QString& text) { lblState->setText(text); }

// Draws a row from its data alone; callers change the Row first and then call this. The cells must
// exist already, as buildRows() leaves them.
void frmParameters::showRow(const Row& row)
{
    // Setting text, colour and font raises itemChanged too. Without the flag, onItemChanged()
    // would take the drawn text for an edit and call back into this method.
    m_filling = true;
    const int at = row.tableRow;
    const bool read = row.read.state == ReadResult::State::Read;
    tblParameters->item(at, ModuleColumn)->setText(read ? fromUtf8(Cli::ValueText(row.read.value)) : QString());
    QTableWidgetItem* wanted = tblParameters->item(at, ProfileColumn);
    wanted->setText(row.wanted ? fromUtf8(Cli::WrittenText(row.parameter, *row.wanted)) : QString());
    // A difference needs both sides: a wanted value alone, before the module was read, is not
    // coloured.
    const bool differs = row.wanted && read && !Cli::SameValue(row.parameter, row.read.value.reading, *row.wanted);
    wanted->setBackground(differs ? QBrush(DifferenceColour) : QBrush());
    QFont cellFont = font();
    cellFont.setBold(row.edited);
    wanted->setFont(cellFont);
    QTableWidgetItem* state = tblParameters->item(at, StateColumn);
    // What the state cell says, by rank: a note from a write or refusal, then that the value was
    // edited, then that it differs, then the state of the read.
    QString text = !row.note.isEmpty() ? row.note : readStateText(row.read);
    if (row.note.isEmpty() && differs)
        text = QStringLiteral("与模块不同");
    if (row.note.isEmpty() && row.edited)
        text = differs ? QStringLiteral("已修改, 与模块不同") : QStringLiteral("已修改");
    state->setText(text);
    // A completed read is a fault if it brought no proper value; otherwise any state but Unread is
    // one.
    const bool readFault = row.read.state == ReadResult::State::Read
                             ? row.read.value.reading.status != Device::Reading::Status::Value
                             : row.read.state != ReadResult::State::Unread;
    // A note brings its own fault mark, so a successful write is not shown in red because of an
    // earlier failed read.
    const bool fault = row.note.isEmpty() ? readFault : row.noteIsFault;
    state->setForeground(fault ? QBrush(FaultColour) : QBrush());
    m_filling = false;
}

// Takes over what the user entered in the wanted column. The text is parsed at once, so a row's
// wanted value is one the parser accepted.
void frmParameters::onItemChanged(QTableWidgetItem* item)
{
    if (m_filling || item->column() != ProfileColumn)
        return;
    Row* row = rowAt(item->row());
    if (!row)
        return;
    const QString text = item->text().trimmed();
    if (text.isEmpty()) {
        // An emptied cell asks for nothing: the module keeps its value.
        row->wanted.reset();
        row->edited = false;
        row->note.clear();
        showRow(*row);
        return;
    }
    const Device::ParsedValue parsed = Device::ParseValue(row->parameter, text.toStdString());
    if (!parsed.value) {
        // Refused in the cell, before anything is sent: the cell keeps what it held.
        row->note = QStringLiteral("不能写入 \"%1\": %2").arg(text, refusalText(row->parameter, parsed));
        row->noteIsFault = true;
        showRow(*row);
        showState(wordOf(row->parameter) + QStringLiteral(": ") + row->note);
        return;
    }
    // Redrawing replaces the typed text with the value's own written form. A value equal to the
    // module's is still marked as edited, though not as different.
    row->wanted = parsed.value;
    row->edited = true;
    row->note.clear();
    showRow(*row);
}

// Saves one value for each parameter: the wanted one where it differs from the module's or the
// module's is unknown, otherwise the one read. Returns false with a message when a value is
// missing or the file cannot be written.
bool frmParameters::saveProfile(const QString& path)
{
    // In the register map's order, as mv48t dump writes them, so that the same module gives the
    // same file.
    std::vector<Cli::ReadValue> samples;
    QStringList missing;
    const Device::ChannelResolution resolution = m_host.resolution();
    for (const Device::Parameter& p : Cli::AllParameters()) {
        const Row* row = rowAt(rowOf(p));
        if (!row)
            continue;
        const bool read = row->read.state == ReadResult::State::Read;
        // A wanted value equal to the reading falls through to the next branch, so the file then
        // gets the module's own reading.
        if (row->wanted && !(read && Cli::SameValue(p, row->read.value.reading, *row->wanted)))
            samples.push_back(Config::HeldValue({p, *row->wanted}, resolution));
        else if (read)
            samples.push_back(row->read.value);
        else
            missing << wordOf(p);
    }
    // An incomplete profile is not written. The message gives the number of missing values and
    // names the first: with three missing, the count is 3 and one caption appears.
    if (!missing.isEmpty()) {
        showState(
            QStringLiteral("不能保存: %1 个参数没有值 (%2), 请先全部读取").arg(missing.size()).arg(missing.front()));
        return false;
    }
    const std::string json = Cli::ProfileJson(samples);
    // QSaveFile writes beside the target and replaces it at commit(). If any of the three steps
    // fails, an existing file keeps its old content.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(json.data(), static_cast<qint64>(json.size())) != static_cast<qint64>(json.size())
        || !file.commit()) {
        showState(QStringLiteral("不能保存 %1: %2").arg(path, file.errorString()));
        return false;
    }
    // Kept for the production log, whose rows name the profile used.
    m_profileName = QFileInfo(path).fileName();
    showState(QStringLiteral("已保存 %1").arg(QFileInfo(path).fileName()));
    return true;
}

// Loads wanted values from a file and compares them with what was read. Nothing is sent. The
// checks come before the first change, so a file that is refused leaves the table as it was.
bool frmParameters::openProfile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        showState(QStringLiteral("不能打开 %1: %2").arg(path, file.errorString()));
        return false;
    }
    // One byte more than allowed is asked for: getting 1048577 bytes proves the file too large
    // without reading the rest.
    const QByteArray text = file.read(MaxProfileBytes + 1);
    if (text.size() > MaxProfileBytes) {
        showState(QStringLiteral("不能打开 %1: 文件太大, 不是配置文件").arg(path));
        return false;
    }
    const Cli::ProfileEntries entries = Cli::ParseProfile(std::string_view(text.constData(), text.size()));
    if (!entries.error.empty()) {
        showState(QStringLiteral("不能打开 %1: %2").arg(path, fromUtf8(entries.error)));
        return false;
    }
    // The file replaces all wanted values, edits included. A parameter that it does not mention
    // ends up with none.
    for (Row& row : m_rows) {
        row.wanted.reset();
        row.edited = false;
        row.note.clear();
    }
    m_profileName = QFileInfo(path).fileName();
    QStringList outside;
    for (const Cli::Assignment& a : entries.writable) {
        // An entry without a row cannot be shown or written from here, so it is named in the
        // message and not dropped silently.
        if (Row* row = rowAt(rowOf(a.parameter)))
            row->wanted = a.value;
        else
            outside << fromUtf8(a.parameter.name());
    }
    int differences = 0;
    for (const Row& row : m_rows) {
        showRow(row);
        // The same test as in showRow(), so the number matches the coloured cells. Parameters not
        // read yet do not count.
        differences += row.wanted && row.read.state == ReadResult::State::Read
                            && !Cli::SameValue(row.parameter, row.read.value.reading, *row.wanted)
                         ? 1
                         : 0;
    }
    QString state = QStringLiteral("已打开 %1: %2 个配置值, %3 个与模块不同")
                        .arg(QFileInfo(path).fileName())
                        .arg(entries.writable.size() - static_cast<std::size_t>(outside.size()))
                        .arg(differences);
    if (!outside.isEmpty())
        state += QStringLiteral("; 表中没有, 不写入: %1").arg(outside.join(QStringLiteral("、")));
    showState(state);
    return true;
}

// Checks the conditions, opens the log and starts the production run. False with a message if
// something is missing; false without one if a run is already going. The station in the main
// window is taken as the one that unconfigured modules answer at.
bool frmParameters::startProduction(int firstStation, int count, const QString& logPath)
{
    if (busy())
        return false;
    const auto station = usableStation();
    if (!station)
        return false;
    std::vector<Cli::Assignment> profile = assignments();
    if (profile.empty()) {
        showState(QStringLiteral("没有配置值: 请先打开配置文件或修改配置值"));
        return false;
    }
    // A log left from an earlier run is let go first: a run without a path must not add rows to
    // it.
    m_log.reset();
    if (!logPath.isEmpty()) {
        auto log = std::make_unique<Config::ProductionLog>();
        if (const std::string why = log->open(logPath.toStdString()); !why.empty()) {
            showState(QStringLiteral("不能打开记录文件 %1: %2").arg(logPath, fromUtf8(why)));
            return false;
        }
        m_log = std::move(log);
    }
    Config::ProductionLine::Plan plan;
    plan.profile = std::move(profile);
    plan.firstStation = firstStation;
    // 0 leaves the count unset, which means no limit.
    if (count > 0)
        plan.count = count;
    plan.factoryStation = *station;
    plan.factoryLine = m_productionHost.line();
    plan.restartCode = m_productionHost.restartCode();
    plan.resolution = m_host.resolution();
    // A look that got no answer stays overdue for one reply timeout: the looks are that far apart.
    if (const Exchange* exchange = m_host.exchange())
        plan.pollMs = std::max(plan.pollMs, exchange->replyTimeout());
    // The log's known hardware ids go along so that a module already configured is recognised when
    // it is connected again. Without a log the set is empty.
    m_production = std::make_unique<Config::ProductionLine>(plan,
                                                            m_log ? m_log->configured() : std::set<std::uint16_t>{});
    // Outcomes of earlier requests are cut off before the first action. m_production has to exist
    // by now, as setBusy() and produce() both look at it.
    ++m_run;
    setBusy(true);
    showState(QStringLiteral("生产配置: 出厂设置为站地址 %1").arg(*station));
    produce();
    return true;
}

// Ends the production run but keeps its object, so showProduction() can still tell how many
// modules were configured.
void frmParameters::stopProduction()
{
    if (!m_production)
        return;
    // The number changes and the timer stops before the line is told to stop, so neither a late
    // reply nor a tick drives it further.
    ++m_run;
    m_waitTimer->stop();
    m_sender.cancel();
    m_production->stop();
    produce(); // the PC's line settings back
    setBusy(false);
    showProduction();
}

// Valid in the Failed state alone, in which produce() has returned and waits. The call to
// produce() sets the run going again.
void frmParameters::retryModule()
{
    if (!m_production || m_production->state() != Config::ProductionLine::State::Failed)
        return;
    m_production->retry();
    produce();
}

// Gives up on the failed module and goes on. The log row of a skipped module carries the fault
// instead of the word for configured.
void frmParameters::skipModule()
{
    if (!m_production || m_production->state() != Config::ProductionLine::State::Failed)
        return;
    m_production->skip();
    produce();
}

// Carries out the production line's actions until one has to wait. Changing the line and logging
// are done at once and the loop goes on; sending, waiting and holding return, and the reply, the
// timer's tick or a button calls this again.
void frmParameters::produce()
{
    using Kind = Config::ProductionLine::Action::Kind;
    while (m_production) {
        const Config::ProductionLine::Action action = m_production->next();
        switch (action.kind) {
        case Kind::Send:
            m_sender.enqueue(
                {action.request, Device::rkNone, {}, [this, run = m_run](const BackgroundSender::Outcome& o) {
                     if (run != m_run || !m_production)
                         return;
                     m_production->take(o);
                     produce();
                 }});
            showProduction();
            return;
        case Kind::Wait:
            // The tick handler from the constructor stops the timer and comes back here.
            m_waitTimer->setInterval(action.waitMs);
            m_waitTimer->start();
            showProduction();
            return;
        case Kind::UseLine: {
            // The flag covers just this call, so that portStateChanged() ignores a port closed for
            // the change but still reacts to one lost at another time.
            m_changingLine = true;
            const bool opened = m_productionHost.useLine(action.line);
            m_changingLine = false;
            // Without a usable line there is nobody to talk to: the run ends here and no further
            // action is asked for.
            if (!opened) {
                m_production->stop();
                setBusy(false);
                showState(QStringLiteral("串口不能以 %1 bit/s 打开: 生产配置已停止").arg(action.line.baudRate));
                return;
            }
            break;
        }
        case Kind::Log: {
            const Config::ProductionLine::LogRow& row = action.row;
            // The time is converted to a fixed offset from UTC because Qt writes the offset, such
            // as +08:00, for that kind of time and leaves it out for plain local time.
            const Config::ProductionLog::Row line{QDateTime::currentDateTime()
                                                      .toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc())
                                                      .toString(Qt::ISODateWithMs)
                                                      .toStdString(),
                                                  row.hardwareId, row.station, m_profileName.toStdString(),
                                                  row.fault ? "skipped: " + faultText(*row.fault).toStdString()
                                                            : Config::ProductionLog::Configured};
            // Without a log the row is dropped and the run goes on. A row that cannot be written
            // ends the run, so no further modules are configured without a record.
            if (m_log) {
                if (const std::string why = m_log->append(line); !why.empty()) {
                    m_production->stop();
                    setBusy(false);
                    showState(QStringLiteral("不能写入记录文件: %1; 生产配置已停止").arg(fromUtf8(why)));
                    return;
                }
            }
            break;
        }
        case Kind::Hold:
            // Hold also occurs after a failure, where the run still counts as busy until retry or
            // skip; the controls are released at the end alone.
            if (m_production->state() == Config::ProductionLine::State::Finished)
                setBusy(false);
            showProduction();
            return;
        }
    }
}

// The fault in words for the operator, used both in the panel and in the log row of a skipped
// module.
QString frmParameters::faultText(const Config::ProductionLine::Fault& fault) const
{
    using Kind = Config::ProductionLine::Fault::Kind;
    const int station = m_production ? m_production->nextStation() : 0;
    switch (fault.kind) {
    case Kind::ProfileNotTaken:
        // This kind of fault comes with the write that failed, so fault.write has to be set here;
        // the text is the same one a table row would show.
        return wordOf(fault.write->assignment.parameter) + QStringLiteral(": ") + writeNoteText(*fault.write);
    case Kind::ModuleLost: return QStringLiteral("模块不再应答");
    case Kind::RestartRefused: return QStringLiteral("模块拒绝重启 (重启码与设置不符)");
    case Kind::NotAtNewStation:
        // Names the rate the module was to use after its restart, not the one it had before.
        return QStringLiteral("重启后在站地址 %1 (%2 bit/s) 无应答")
            .arg(station)
            .arg(m_production ? m_production->targetLine().baudRate : 0);
    case Kind::OtherModule: return QStringLiteral("站地址 %1 上应答的是另一个模块").arg(station);
    }
    return {};
}

// Redraws the panel from the production line's state. It changes nothing in the run, so it can be
// called after any step.
void frmParameters::showProduction()
{
    using State = Config::ProductionLine::State;
    const Config::ProductionLine* line = m_production.get();
    const bool failed = line && line->state() == State::Failed;
    cmdRetry->setEnabled(failed);
    cmdSkip->setEnabled(failed);
    cmdProductionStop->setEnabled(line && line->state() != State::Finished);
    // Before the first run there is no line, and the panel tells how to begin. After a run the
    // object is still there and its result stays visible.
    if (!line) {
        lblProduction->setText(QStringLiteral("打开配置文件或修改配置值, 填写起始站地址, 然后开始"));
        lblProduced->clear();
        return;
    }
    const QString id = line->hardwareId() ? QString::number(*line->hardwareId()) : QString();
    // Set when the connected module is already in the log. It then replaces the usual text in both
    // waiting states, so the operator is told to change the module instead of waiting.
    const QString logged =
        line->alreadyLogged()
            ? QStringLiteral("模块 %1 已在记录中, 未重新配置: 请更换下一个模块").arg(*line->alreadyLogged())
            : QString();
    QString text;
    switch (line->state()) {
    case State::WaitingForModule: text = logged.isEmpty() ? QStringLiteral("等待模块…") : logged; break;
    case State::Configuring:
        text = QStringLiteral("正在配置模块 %1: 站地址 %2…").arg(id).arg(line->nextStation());
        break;
    case State::Confirming:
        text = QStringLiteral("模块 %1 已重启, 正在确认站地址 %2…").arg(id).arg(line->nextStation());
        break;
    case State::WaitingForRemoval: text = logged.isEmpty() ? QStringLiteral("完成: 请更换下一个模块") : logged; break;
    case State::Failed:
        // In the Failed state the line has a fault to read; elsewhere this value is not touched.
        text = QStringLiteral("模块 %1 失败: %2。请选择 \"重试\" 或 \"跳过\"").arg(id, faultText(*line->fault()));
        break;
    case State::Finished: text = QStringLiteral("生产配置已结束: 已配置 %1 个模块").arg(line->configured()); break;
    }
    lblProduction->setText(text);
    lblProduced->setText(
        QStringLiteral("已配置 %1 个, 下一个站地址 %2").arg(line->configured()).arg(line->nextStation()));
}
