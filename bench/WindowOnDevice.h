#pragma once

#include "core/TickSource.h"
#include "platform/PortMap.h"
#include "platform/QtSio.h"
#include "platform/QtWindowTimer.h"
#include "serial/cComm.h"
#include "ui/Notifier.h"
#include "ui/frmMain.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

// The main window as a benchmark uses it: on a real serial device given as COM1 (a pseudo-terminal
// with mv48t-sim behind it), opened at 9600 bit/s with station 1, on real timers and the wall
// clock, its settings in a throwaway folder and its message boxes silent.
class WindowOnDevice {
public:
    explicit WindowOnDevice(const char* device)
        : m_settings(m_dir.filePath(QStringLiteral("bench.conf")), QSettings::IniFormat),
          m_sio(PortMap::load(withDevice(m_settings, device))),
          window(
              m_sio, m_ticks, [] { return std::make_unique<QtWindowTimer>(); }, m_notifier, m_settings)
    {
        window.Load();
        window.findChild<QComboBox*>(QStringLiteral("Combt"))->setCurrentIndex(5); // 9600
        window.findChild<QPushButton*>(QStringLiteral("cmdOpenPort"))->click();
        window.findChild<QLineEdit*>(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("1"));
        window.show();
    }

    // Otherwise the window's status line says why not.
    bool opened() const { return window.oComm()->PortOpen(); }

private:
    class SilentNotifier final : public Notifier {
    public:
        void showMessage(const QString&, const QString&, Icon) override {}
    };

    static QSettings& withDevice(QSettings& settings, const char* device)
    {
        settings.setValue(QStringLiteral("Ports/COM1"), QString::fromLocal8Bit(device));
        return settings;
    }

    QTemporaryDir m_dir;
    QSettings m_settings;
    QtSio m_sio;
    SteadyTickSource m_ticks;
    SilentNotifier m_notifier;

public:
    frmMain window;
};
