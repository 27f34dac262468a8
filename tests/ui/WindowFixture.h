#pragma once

#include "core/VirtualTime.h"
#include "modbus/FrameCodec.h"
#include "serial/cComm.h"
#include "tests/support/Frames.h"
#include "tests/support/ScriptedSio.h"
#include "ui/Notifier.h"
#include "ui/frmMain.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRect>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <type_traits>
#include <vector>

// Failure messages show texts as text.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& texts, std::ostream* os) { *os << '[' << texts.join(u'|').toStdString() << ']'; }
inline void PrintTo(const QRect& r, std::ostream* os)
{
    *os << r.x() << ',' << r.y() << ' ' << r.width() << 'x' << r.height();
}

// Records message boxes instead of showing them.
class RecordingNotifier final : public Notifier {
public:
    struct Message {
        QString text;
        QString title;
        Icon icon;
    };

    void showMessage(const QString& text, const QString& title, Icon icon) override
    {
        messages.push_back({text, title, icon});
    }
    QStringList texts() const
    {
        QStringList all;
        for (const auto& m : messages)
            all << m.text;
        return all;
    }

    std::vector<Message> messages;
};

// The line a test window talks over: made on the test's virtual clock when it takes one.
template <typename Line>
Line MakeLine(VirtualClock& clock)
{
    if constexpr (std::is_constructible_v<Line, VirtualClock&>)
        return Line(clock);
    else
        return Line();
}

// A main window on a serial library of the test's choice (a scripted one that records every
// call, or the simulated line with modules on it), virtual time and a settings file of its own.
template <typename Line>
class WindowOn : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(settingsDir.isValid()); }

    QSettings& settings()
    {
        if (!m_settings)
            m_settings = std::make_unique<QSettings>(settingsDir.filePath(QStringLiteral("mv48t-tool.conf")),
                                                     QSettings::IniFormat);
        return *m_settings;
    }

    // A new window, not loaded yet, on the same settings file as any earlier one.
    frmMain& makeWindow(PortDescriber describePort = {}, PortProblemSource portProblem = {},
                        PortDevicePath devicePath = {})
    {
        window.reset();
        m_settings.reset();
        window = std::make_unique<frmMain>(
            sio, clock, [this] { return std::make_unique<VirtualTimer>(clock); }, notifier, settings(),
            std::move(describePort), std::move(portProblem), std::move(devicePath));
        return *window;
    }
    // A new window, loaded, on the same settings file as any earlier one.
    frmMain& loadWindow(PortDescriber describePort = {}, PortProblemSource portProblem = {},
                        PortDevicePath devicePath = {})
    {
        makeWindow(std::move(describePort), std::move(portProblem), std::move(devicePath)).Load();
        return *window;
    }

    QComboBox& list(const char* name) { return *control<QComboBox>(name); }
    QPushButton& button(const char* name) { return *control<QPushButton>(name); }
    template <typename Widget>
    Widget* control(const char* name)
    {
        auto* widget = window->control<Widget>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // Opens the selected port, or the one named, at 9600 with the window's buttons.
    void openPort(std::optional<int> port = std::nullopt)
    {
        if (port)
            list("ComboPort").setCurrentIndex(list("ComboPort").findText(QStringLiteral("COM%1").arg(*port)));
        list("Combt").setCurrentIndex(list("Combt").findText(QStringLiteral("9600")));
        button("cmdOpenPort").click();
        ASSERT_TRUE(window->oComm()->PortOpen());
    }
    // A new window, loaded, with the port open at 9600 and station 1 in Slaveaddr: a module at
    // station 1 there answers the window's presses.
    void openAtStationOne(int port = 1)
    {
        loadWindow();
        openPort(port);
        window->control<QLineEdit>(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("1"));
    }

    // A control of one of the tool's other windows (参数配置, the recorder, the bus scan).
    template <typename Widget>
    static Widget& partOf(const QWidget& owner, const char* name)
    {
        auto* widget = owner.findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return *widget;
    }

    QTemporaryDir settingsDir;
    VirtualClock clock;
    Line sio = MakeLine<Line>(clock);
    RecordingNotifier notifier;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<frmMain> window; // last: goes before the clock and the serial library it uses
};

using WindowFixture = WindowOn<ScriptedSio>;
