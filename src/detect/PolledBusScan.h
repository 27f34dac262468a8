#pragma once

#include "core/Event.h"
#include "core/TickSource.h"
#include "core/WindowTimer.h"
#include "detect/BusScan.h"
#include "serial/LineSettings.h"

#include <cstdint>
#include <optional>

class cComm;

// Carries a bus scan out over the port object, for the window. It is lent the port object and the
// port object's polling timer: each request goes out at once or in a tick of that timer, and what
// the port object has collected is looked at after each of its polls, so a silent station costs
// at least one poll. The port is opened at each line setting of the scan and closed at the end,
// as the port scan does.
class PolledBusScan {
public:
    PolledBusScan(cComm& port, WindowTimer& pollTimer, const TickSource& ticks, int portNumber, BusScan::Plan plan);
    PolledBusScan(const PolledBusScan&) = delete;
    PolledBusScan& operator=(const PolledBusScan&) = delete;

    // Sends the first request.
    void start();
    // Ends the scan, keeping what it found: the port closes and Finished follows.
    void stop();
    bool running() const { return m_running; }
    // Whether the port failed on the way (a request did not go out).
    bool portFailed() const { return m_portFailed; }

    const BusScan& scan() const { return m_scan; }

    // After each step.
    Event<> Stepped;
    // The scan is over; raised last, so a subscriber may release this object.
    Event<> Finished;

private:
    void onPoll();
    // Sends the current step's request, opening the port at its line settings; false when there
    // is none left or the port failed.
    bool send();
    void finish();

    cComm& m_port;
    WindowTimer& m_pollTimer;
    const TickSource& m_ticks;
    int m_portNumber;
    BusScan m_scan;
    bool m_running = false;
    bool m_portFailed = false;
    bool m_insideStep = false;
    std::optional<LineSettings> m_line; // the port is open at these

    // The request on the line: when it went, and what has come since; whether one went before it
    // at these line settings.
    std::uint32_t m_sentAt = 0;
    bool m_sentBefore = false;
    BusScan::Heard m_heard;
    Subscription m_pollSubscription;
};
