#pragma once

#include "cli/Values.h"
#include "config/ApplyProfile.h"
#include "config/ProductionLine.h"
#include "config/ProductionLog.h"
#include "config/ReadAll.h"
#include "core/WindowTimer.h"
#include "recorder/BackgroundSender.h"
#include "ui/frmRecorder.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QSpinBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

// The window "参数配置": the module's every readable parameter in one table, grouped as the main
// window groups them, read in the fewest requests through the main window's exchange (behind its
// presses, as the recorder's samples go). A value is edited in its cell under the register map's
// checks; the table is saved as, and opened from, the command line's profile; "写入" writes what
// differs from the module, each value read back, the line settings only when ticked and last;
// "写入多个站…" does the same at each station of a list. It takes the main window's port and
// station as the recorder does.
//
// "生产配置" is the production line in the same window: at the main window's line settings and
// station (the factory settings), module after module is given the table's values, the next
// station and the table's line settings, confirmed there and logged.

// What the production line takes from the main window besides its port and station: the PC's
// line settings, which it changes to confirm a module at the profile's settings and then
// restores, and the module's restart code of the settings.
struct ProductionHost {
    std::function<LineSettings()> line;
    // Reopens the main window's port at these settings; false when it did not open.
    std::function<bool(const LineSettings&)> useLine;
    std::function<std::uint16_t()> restartCode;
};

class frmParameters final : public QWidget {
    Q_OBJECT

public:
    // The table's columns.
    enum Column { NameColumn, ModuleColumn, ProfileColumn, StateColumn, ColumnCount };

    using WindowTimerFactory = std::function<std::unique_ptr<WindowTimer>()>;

    frmParameters(RecorderHost host, ProductionHost production, const WindowTimerFactory& makeTimer,
                  QWidget* parent = nullptr);
    ~frmParameters() override;

    void readAll();
    void write();
    void writeStations(const std::vector<int>& stations);
    void stop();
    bool busy() const;
    // Writes the table as a profile; false (with the reason shown) when it cannot.
    bool saveProfile(const QString& path);
    bool openProfile(const QString& path);
    // The main window's port opened or closed: a closed port stops what runs.
    void portStateChanged();

    // The production line with the table's values from the station given; `count` 0 for no end;
    // the log appended to when a path is given. False, with the reason shown, when it cannot start.
    bool startProduction(int firstStation, int count, const QString& logPath);
    void stopProduction();
    void retryModule();
    void skipModule();
    const Config::ProductionLine* production() const { return m_production.get(); }

    // The table row of a parameter; -1 for one the table lacks.
    int rowOf(const Device::Parameter& p) const;
    // The profile named in the log: the file opened or saved last.
    QString profileName() const { return m_profileName; }
    // The parameters in table order.
    std::vector<Device::Parameter> parameters() const;
    // The values the profile column asks for, as a profile's assignments, in table order.
    std::vector<Cli::Assignment> assignments() const;

    // Asks for a file or a station list; empty for none. Dialogs unless a test replaces them.
    std::function<QString(const QString& suggested)> AskSavePath;
    std::function<QString(const QString& suggested)> AskLogPath;
    std::function<QString(const QString& suggested)> AskOpenPath;
    std::function<QString()> AskStations;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // One parameter's row: what the module holds and what the profile column asks for.
    struct Row {
        Device::Parameter parameter;
        int tableRow = -1;
        Config::ReadResult read;
        std::optional<std::uint16_t> wanted; // the raw value to write; none: as the module holds it
        bool edited = false;                 // typed in the cell rather than opened
        QString note;                        // what the last write said of it
        bool noteIsFault = false;
    };

    void buildControls();
    void buildRows();
    // Sends the step's requests one after another; `answered` hears after each, `finished` once at
    // its end.
    void run(std::unique_ptr<Config::Step> step, std::function<void(Config::Step&)> answered,
             std::function<void(Config::Step&)> finished);
    void pump();
    void finish();
    // The bar follows the running step; once it ends, it shows how far that step went.
    void showProgress(const Config::Step* step);
    void showRow(const Row& row);
    void showState(const QString& text);
    void setBusy(bool busy);
    void onItemChanged(QTableWidgetItem* item);
    void takeRead(const Config::ReadAll& read);
    void takeWrites(const Config::ApplyProfile& apply);
    // The assignments a write makes: the line settings last, and only `withLine`; the names of
    // those left out.
    std::vector<Cli::Assignment> writesToMake(bool withLine, QStringList& skippedLine) const;
    void nextStation();
    std::optional<std::uint8_t> usableStation();
    Row* rowAt(int tableRow);
    void buildProduction();
    // Carries out the production line's actions until it waits for an answer, a timer or the operator.
    void produce();
    void showProduction();
    QString faultText(const Config::ProductionLine::Fault& fault) const;

    RecorderHost m_host;
    BackgroundSender m_sender;
    std::vector<Row> m_rows;
    std::unique_ptr<Config::Step> m_step;
    std::function<void(Config::Step&)> m_answered;
    std::function<void(Config::Step&)> m_finished;
    std::uint64_t m_run = 0; // a newer run makes older answers stale
    bool m_filling = false;  // the table is being filled, not edited
    // Several stations: those left and the summary so far.
    std::vector<int> m_stationsLeft;
    int m_stationNow = 0;
    std::vector<Cli::Assignment> m_stationWrites;
    QString m_profileName = QStringLiteral("参数配置");

    ProductionHost m_productionHost;
    std::unique_ptr<WindowTimer> m_waitTimer;
    Subscription m_waitTick;
    std::unique_ptr<Config::ProductionLine> m_production;
    std::unique_ptr<Config::ProductionLog> m_log;
    bool m_changingLine = false; // the production line reopens the port itself

    QPushButton* cmdReadAll;
    QPushButton* cmdStop;
    QPushButton* cmdOpen;
    QPushButton* cmdSave;
    QPushButton* cmdWrite;
    QPushButton* cmdWriteStations;
    QCheckBox* chkWriteAll;
    QCheckBox* chkLine;
    QTableWidget* tblParameters;
    QTableWidget* tblStations;
    QProgressBar* prgProgress;
    QLabel* lblState;
    QPushButton* cmdProductionMode;
    QGroupBox* fraProduction;
    QSpinBox* txtFirstStation;
    QSpinBox* txtCount;
    QLineEdit* txtLogPath;
    QPushButton* cmdChooseLog;
    QPushButton* cmdProductionStart;
    QPushButton* cmdProductionStop;
    QPushButton* cmdRetry;
    QPushButton* cmdSkip;
    QLabel* lblProduction;
    QLabel* lblProduced;
};
