#include "ui/MonitorPane.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QTextBlock>
#include <QTextCursor>

namespace {

// The editor breaks lines at '\n' only; CR LF and a lone CR become that break.
QString toEditorText(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

} // namespace

MonitorPane::MonitorPane(QWidget* parent) : QPlainTextEdit(parent)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setUndoRedoEnabled(false);
    setMaximumBlockCount(MaxLines);
    // The log is editable, but Tab and Backtab move the focus on, as from every other control.
    setTabChangesFocus(true);
}

void MonitorPane::setMonitorText(const QString& text) { setPlainText(toEditorText(text)); }

void MonitorPane::appendMonitorText(const QString& text)
{
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(toEditorText(text));
    setTextCursor(end);
    ensureCursorVisible();
}

QString MonitorPane::monitorText() const
{
    QString text;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (block != document()->begin())
            text += QStringLiteral("\r\n");
        text += block.text();
    }
    return text;
}

// The usual copy and select-all, with saving the monitor and the traffic log next to them.
void MonitorPane::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createStandardContextMenu(event->pos());
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("保存监视内容…")), &QAction::triggered, this, &MonitorPane::saveRequested);
    QAction* log = menu->addAction(QStringLiteral("记录通信日志"));
    log->setCheckable(true);
    log->setChecked(m_trafficLogActive);
    connect(log, &QAction::toggled, this, &MonitorPane::trafficLogToggled);
    menu->exec(event->globalPos());
    delete menu;
}
