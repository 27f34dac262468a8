// The keys of the main window and of "参数配置": each does what its button does, and no control moves.

#include "sim/SimulatedLine.h"
#include "tests/ui/WindowFixture.h"
#include "ui/MonitorPane.h"
#include "ui/frmParameters.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {

class Keyboard : public WindowOn<SimulatedLine> {
protected:
    void SetUp() override
    {
        WindowOn::SetUp();
        ModuleConfig config;
        // With drift on, the readings could move away from the 23.5 and 25.3 expected below.
        config.drift = false;
        sio.attachModule(1, config);
        openAtStationOne();
        window->show();
        activate(*window);
    }
    // Qt gives a window's shortcuts to it only while it is the active window, so a window is
    // shown, activated and focused before keys are sent to it. The parameters window needs the
    // same once it opens.
    static void activate(QWidget& w)
    {
        w.show();
        QApplication::setActiveWindow(&w);
        w.setFocus();
    }
    QString box(const char* name) { return control<QLineEdit>(name)->text(); }
};

TEST_F(Keyboard, F5ReadsTheFourTemperaturesAndCtrlLClearsTheMonitor)
{
    QTest::keyClick(window.get(), Qt::Key_F5);
    // PT_T4 is the last of the four boxes, so waiting for it lets the whole reply be shown. The
    // 10000 ms are the test clock's, not real waiting.
    ASSERT_TRUE(clock.advanceUntil([&] { return !box("PT_T4").trimmed().isEmpty(); }, 10000));
    EXPECT_EQ(box("PT_T1"), "23.5");
    EXPECT_EQ(box("PT_T4"), "25.3");
    // Register 0x28, four registers: one request for all channels. It also proves that the monitor
    // has text for Ctrl+L to clear.
    ASSERT_TRUE(window->monitorText().contains("01 03 00 28 00 04")) << window->monitorText().toStdString();

    QTest::keyClick(window.get(), Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(window->monitorText().trimmed(), "");
}

TEST_F(Keyboard, TheParametersWindowSavesOpensAndStopsByItsKeys)
{
    button("cmdParameters").click();
    frmParameters& parameters = *window->parameters();
    activate(parameters);
    QStringList asked;
    // The hooks stand in for the file dialogs, and the order of the words in asked shows which key
    // called which.
    parameters.AskSavePath = [&](const QString&) {
        asked << "save";
        return QString();
    };
    parameters.AskOpenPath = [&](const QString&) {
        asked << "open";
        return QString();
    };
    QTest::keyClick(&parameters, Qt::Key_S, Qt::ControlModifier);
    QTest::keyClick(&parameters, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(asked, (QStringList{"save", "open"}));

    parameters.readAll();
    // Without a reading under way, the check after Escape would pass even if the key did nothing.
    ASSERT_TRUE(parameters.busy());
    QTest::keyClick(&parameters, Qt::Key_Escape);
    EXPECT_FALSE(parameters.busy());
    EXPECT_TRUE(parameters.findChild<QLabel*>(QStringLiteral("lblState"))->text().contains("已停止"));
}

} // namespace
