#pragma once

#include "core/WindowTimer.h"

#include <QTimer>

// WindowTimer backed by a QTimer of the running event loop.
class QtWindowTimer final : public WindowTimer {
public:
    QtWindowTimer();

    void start() override;
    void stop() override;
    void setInterval(int ms) override;
    int interval() const override;
    bool isActive() const override;

private:
    QTimer m_timer;
};
