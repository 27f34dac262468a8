#include "ui/MonitorPane.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Tab and Backtab move the focus on from the log, as from any other control, and leave its text.
TEST(MonitorPane, TabMovesTheFocusInsteadOfEnteringATab)
{
    QWidget window;
    auto* before = new QLineEdit(&window);
    auto* pane = new MonitorPane(&window);
    auto* after = new QLineEdit(&window);
    window.show();
    window.activateWindow();
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::activeWindow(), &window);
    pane->appendMonitorText(QStringLiteral("接收: \r\n01 03 02 00 01 79 84\r\n"));
    const QString text = pane->monitorText();

    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QWidget* focusAfter;
    } cases[] = {{Qt::Key_Tab, Qt::NoModifier, after}, {Qt::Key_Backtab, Qt::ShiftModifier, before}};
    // With its text, as the keyboard sends it: the editor would insert that.
    for (const auto& c : cases) {
        pane->setFocus();
        ASSERT_TRUE(pane->hasFocus());
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, QStringLiteral("\t"));
        QApplication::sendEvent(pane, &press);
        EXPECT_EQ(QApplication::focusWidget(), c.focusAfter) << c.key;
        EXPECT_EQ(pane->monitorText(), text) << c.key;
    }
}

} // namespace
