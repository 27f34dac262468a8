#pragma once

#include "core/WindowTimer.h"

#include <QBasicTimer>
#include <QObject>

// WindowTimer on a timer of the running event loop. Its ticks come to it as timer events, with
// no QTimer and no signal between the event and the tick's handlers: the port object's timer
// ticks 20 times a second for as long as the port is open.
class QtWindowTimer final : public QObject, public WindowTimer {
public:
    void start() override;
    void stop() override;
    void setInterval(int ms) override;
    int interval() const override { return m_interval; }
    bool isActive() const override { return m_timer.isActive(); }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    QBasicTimer m_timer;
    int m_interval = 0;
};
