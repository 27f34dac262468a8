#include "platform/QtWindowTimer.h"

QtWindowTimer::QtWindowTimer()
{
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { tick.raise(); });
}

// Starting a running timer leaves its count alone; stop() then start() restarts it.
void QtWindowTimer::start()
{
    if (!m_timer.isActive())
        m_timer.start();
}
void QtWindowTimer::stop() { m_timer.stop(); }

// QTimer restarts a running timer when its interval changes, as the window timers do.
void QtWindowTimer::setInterval(int ms) { m_timer.setInterval(ms); }

int QtWindowTimer::interval() const { return m_timer.interval(); }
bool QtWindowTimer::isActive() const { return m_timer.isActive(); }
