#pragma once

#include "detect/BusScan.h"
#include "modbus/Master.h"
#include "serial/LineSettings.h"

#include <functional>
#include <optional>
#include <vector>

class Sio;

// Carries a bus scan out on a port of the serial library over the Modbus master, blocking, for the
// command line: each step is one transaction whose timeout is the step's wait, and a reply is
// listened to until the step's listening time has passed. What the master drops (bytes before the
// request, a late reply, noise before the reply, bytes after it) is heard too, each with its time. The port is opened at each line setting
// of the scan, with the serial driver asked for low latency, and closed at the end.
class BlockingBusScan {
public:
    enum class End {
        Done,        // the scan ran to its end, or was stopped by its caller
        Interrupted, // the line time told of a stop signal
        PortFailed,  // the port did not open, or failed on the way
    };

    // `timing` gives the master's least silences; the character time, the timeout and the retries
    // are the scan's. `trace` sees every event on the line.
    BlockingBusScan(Sio& sio, int port, Modbus::LineTime& time, Modbus::MasterTiming timing = {},
                    Modbus::Master::Trace trace = {});
    ~BlockingBusScan();
    BlockingBusScan(const BlockingBusScan&) = delete;
    BlockingBusScan& operator=(const BlockingBusScan&) = delete;

    // Runs the scan; onStep after each step (it may stop the scan).
    End run(BusScan& scan, const std::function<void(const BusScan&)>& onStep = {});

    // Whether the serial driver took the low-latency flag at the last open.
    bool lowLatency() const { return m_lowLatency; }

private:
    // Opens the port at the step's line settings, with a master for its wait: Refused when the port
    // does not take the settings, Failed when it does not open.
    enum class Opened { Yes, Refused, Failed };
    Opened prepare(const BusScan::Step& step);
    void close();
    // Keeps what the master hands on of the present step, and traces it.
    void onLineEvent(Modbus::Micros at, const Modbus::LineEvent& event);

    Sio& m_sio;
    int m_port;
    Modbus::LineTime& m_time;
    Modbus::MasterTiming m_timing;
    Modbus::Master::Trace m_trace;
    std::optional<LineSettings> m_line; // the port is open at these
    std::optional<Modbus::Master> m_master;
    Modbus::Micros m_masterWait{0};
    bool m_lowLatency = false;
    // What came of the present step, each part with the moment its last byte came: the bytes the
    // master dropped before the reply, the reply, those it dropped after it.
    struct Part {
        ByteArray bytes;
        Modbus::Micros at;
    };
    std::vector<Part> m_before;
    std::optional<Part> m_reply;
    std::vector<Part> m_after;
    bool m_sent = false;                              // the present step's request has gone out
    bool m_listening = false;                         // the master's listening is traced once it is over
    std::optional<Modbus::Micros> m_previousOnLineAt; // of the step before, at these line settings
};
