#pragma once

#include "core/Event.h"

// A periodic window timer whose ticks arrive on the user-interface thread.
// Setting the interval of a running timer restarts its count from that moment.
class WindowTimer {
public:
    virtual ~WindowTimer() = default;

    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void setInterval(int ms) = 0;
    virtual int interval() const = 0;
    virtual bool isActive() const = 0;

    Event<> Tick;
};
