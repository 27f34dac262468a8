#include "platform/QtWindowTimer.h"

#include <QTimerEvent>

// Starting a running timer leaves its count alone; stop() then start() restarts it.
void QtWindowTimer::start()
{
    if (!m_timer.isActive())
        m_timer.start(m_interval, Qt::PreciseTimer, this);
}

void QtWindowTimer::stop() { m_timer.stop(); }

// A running timer restarts its count when its interval changes, as the window timers do.
void QtWindowTimer::setInterval(int ms)
{
    m_interval = ms;
    if (m_timer.isActive())
        m_timer.start(ms, Qt::PreciseTimer, this);
}

void QtWindowTimer::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_timer.timerId())
        Tick.raise();
    else
        QObject::timerEvent(event);
}
