/*
 * Keeps three texts, state, note and alert, and shows one of them on a label. The setters store or
 * clear a text and then call refresh, which takes the winner from text() and updates label,
 * tooltip and cursor together. A hidden text stays stored and can reappear.
 */
#include "ui/StatusLine.h"

#include "ui/PlainText.h"

#include <QEvent>
#include <QLabel>

StatusLine::StatusLine(QLabel& label) : m_label(label) { m_label.installEventFilter(this); }

void StatusLine::showState(const QString& text)
{
    m_state = text;
    m_note.clear();
    refresh();
}

void StatusLine::showLineWorks(const QString& text)
{
    // Unlike showState, this leaves m_note alone, so the new state may stay hidden until newAction
    // clears the note.
    m_state = text;
    refresh();
}

void StatusLine::showNote(const QString& text)
{
    m_note = text;
    refresh();
}

void StatusLine::newAction()
{
    if (m_note.isEmpty())
        return;
    m_note.clear();
    refresh();
}

void StatusLine::showAlert(const QString& text)
{
    m_alert = text;
    refresh();
}

void StatusLine::clearAlert()
{
    if (m_alert.isEmpty())
        return;
    m_alert.clear();
    refresh();
}

QString StatusLine::text() const
{
    // With a state and a note stored, the note wins; an alert covers both, and clearing it brings
    // the note back.
    if (!m_alert.isEmpty())
        return m_alert;
    return m_note.isEmpty() ? m_state : m_note;
}

bool StatusLine::eventFilter(QObject* watched, QEvent* event)
{
    // Releasing the button after dragging over the text to copy it must not acknowledge the alert.
    if (watched == &m_label && event->type() == QEvent::MouseButtonRelease && !m_label.hasSelectedText())
        clearAlert();
    // The label still gets the event, which its text selection needs.
    return false;
}

void StatusLine::refresh()
{
    const QString shown = text();
    m_label.setText(shown);
    m_label.setToolTip(PlainText::ToolTip(m_alert.isEmpty() ? shown : shown + QStringLiteral(" (单击确认)")));
    if (m_alert.isEmpty())
        m_label.unsetCursor();
    else
        m_label.setCursor(Qt::PointingHandCursor);
}
