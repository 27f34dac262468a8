#pragma once

#include "core/WindowTimer.h"
#include "device/RegisterMap.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class Exchange;
class TickSource;

// What the recorder takes from the main window, asked for at the moment it needs it.
struct RecorderHost {
    std::function<Exchange*()> exchange; // null while the window has none
    // Whether requests may go out: the port is open and no port scan runs.
    std::function<bool()> maySend;
    std::function<bool()> portOpen;
    std::function<std::optional<std::uint8_t>()> station;  // Slaveaddr; nullopt when unusable
    std::function<Device::ChannelResolution()> resolution; // temp_High
    std::function<QString()> portName;                     // "COM1"
    // Where a file dialog suggests a file of this name: the folder used last; and the file chosen.
    std::function<QString(const QString& fileName)> suggestPath;
    std::function<void(const QString& chosen)> fileChosen;
};

// The recorder's window "温度曲线" as the main window sees it.
class RecorderWindow : public QWidget {
public:
    using QWidget::QWidget;

    // The main window's port opened or closed: a closed port stops the recorder.
    virtual void PortStateChanged() = 0;
};

using RecorderWindowTimerFactory = std::function<std::unique_ptr<WindowTimer>()>;
