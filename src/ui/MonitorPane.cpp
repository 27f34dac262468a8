#include "MonitorPane.h"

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
