#pragma once

#include "modbus/Master.h"
#include "platform/QtSio.h"

#include <chrono>

// Time at a serial device for the Modbus master, in real time: the steady clock, and waits on the
// device itself to the microsecond.
class DeviceLineTime final : public Modbus::LineTime {
public:
    explicit DeviceLineTime(QtSio& sio) : m_sio(sio) {}

    Modbus::Micros now() const override
    {
        return std::chrono::duration_cast<Modbus::Micros>(std::chrono::steady_clock::now() - m_origin);
    }
    void waitReadable(int port, Modbus::Micros timeout) override { m_sio.waitReadable(port, timeout); }
    bool interrupted() const override { return false; }

private:
    QtSio& m_sio;
    std::chrono::steady_clock::time_point m_origin = std::chrono::steady_clock::now();
};
