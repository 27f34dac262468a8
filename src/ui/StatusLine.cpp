#include "ui/StatusLine.h"

#include "ui/PlainText.h"

#include <QEvent>
#include <QLabel>

StatusLine::StatusLine(QLabel& label) : m_label(label) { m_label.installEventFilter(this); }

void StatusLine::ShowState(const QString& text)
{
    m_state = text;
    m_note.clear();
    Refresh();
}

void StatusLine::ShowLineWorks(const QString& text)
{
    m_state = text;
    Refresh();
}

void StatusLine::ShowNote(const QString& text)
{
    m_note = text;
    Refresh();
}

void StatusLine::NewAction()
{
    if (m_note.isEmpty())
        return;
    m_note.clear();
    Refresh();
}

void StatusLine::ShowAlert(const QString& text)
{
    m_alert = text;
    Refresh();
}

void StatusLine::ClearAlert()
{
    if (m_alert.isEmpty())
        return;
    m_alert.clear();
    Refresh();
}

QString StatusLine::Text() const
{
    if (!m_alert.isEmpty())
        return m_alert;
    return m_note.isEmpty() ? m_state : m_note;
}

bool StatusLine::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_label && event->type() == QEvent::MouseButtonRelease && !m_label.hasSelectedText())
        ClearAlert();
    return false;
}

void StatusLine::Refresh()
{
    const QString text = Text();
    m_label.setText(text);
    m_label.setToolTip(PlainText::ToolTip(m_alert.isEmpty() ? text : text + QStringLiteral(" (单击确认)")));
    if (m_alert.isEmpty())
        m_label.unsetCursor();
    else
        m_label.setCursor(Qt::PointingHandCursor);
}
