#include "ui/StatusLine.h"

#include "ui/PlainText.h"

#include <QLabel>

StatusLine::StatusLine(QLabel& label) : m_label(label) {}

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

QString StatusLine::Text() const { return m_note.isEmpty() ? m_state : m_note; }

void StatusLine::Refresh()
{
    const QString text = Text();
    m_label.setText(text);
    m_label.setToolTip(PlainText::ToolTip(text));
}
