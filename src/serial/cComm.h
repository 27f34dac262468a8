#pragma once

#include "core/ByteArray.h"
#include "core/Event.h"
#include "core/TickSource.h"
#include "core/WindowTimer.h"
#include "serial/LineSettings.h"
#include "serial/Sio.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// The tool's only access to a serial port. It opens and configures one port through the serial
// library, writes frames, and collects incoming bytes by polling on a 50 ms window timer. A frame
// ends when bytes have come and the line has then been silent for more than FrameGapMs: that
// raises OnComm, and the listener takes the bytes with GetData. It knows nothing of Modbus.
class cComm {
public:
    static constexpr int ReadBufSize = 1024;
    static constexpr int RxBufSize = 20480;
    static constexpr int PollIntervalMs = 50;

    // OpenComm's results.
    enum OpenResult { OpenOk = 0, OpenFailed = 1, AlreadyOpen = 2, BaudNotInTable = 3 };

    cComm(Sio& sio, const TickSource& ticks);
    ~cComm();
    cComm(const cComm&) = delete;
    cComm& operator=(const cComm&) = delete;

    // Takes the polling timer: stops it and sets its interval to 50 ms. Once, before OpenComm.
    void InitObject(WindowTimer& timer);
    // Fills outComPortList with the numbers (1 to 100, ascending) of the ports that open, and
    // answers their count. Only while no port is open: it closes every number it tries.
    int GetComPortList(std::vector<std::int32_t>& outComPortList);
    // StopBit: 0 one, 1 two. Parity: 0 none, 1 odd, 2 even. Answers an OpenResult. An open port
    // starts with an empty receive buffer: bytes of an earlier open belong to nobody's request.
    int OpenComm(int ComPort, int Baudrate, int StopBit, int Parity);
    void CloseComm();
    // Writes the whole frame (blocking, bounded by the write timeout) and raises OnSend. False
    // when not every byte went out (a device that has gone away).
    bool SendData(const ByteArray& arrData);
    // The bytes held; afterwards the buffer counts as empty. With nothing held, one byte: the
    // buffer's stale first element, as the port object always answered.
    ByteArray GetData();
    // On a line whose replies name their request (Modbus TCP): stops waiting for the replies to all
    // but the keepLatest requests sent last; the others' replies, should they come, are dropped.
    void awaitLatest(std::size_t keepLatest);
    // Whether a reply has begun that the line hands on once it is whole (Modbus TCP).
    bool replyBegun();

    std::int32_t DataLen() const { return m_DataLen; }
    bool PortOpen() const { return m_PortOpen; }

    Event<> OnComm;
    Event<const ByteArray&> OnSend;

private:
    void pollTick();

    Sio& m_sio;
    const TickSource& m_ticks;

    std::array<std::uint8_t, ReadBufSize> m_ReadBuf{};
    std::int32_t m_LastRxTick = 0;
    bool m_RxIdle = true;
    std::int32_t m_FrameGapMs = 100;
    std::unique_ptr<std::array<std::uint8_t, RxBufSize>> m_RxBuf =
        std::make_unique<std::array<std::uint8_t, RxBufSize>>();
    std::int32_t m_DataLen = 0;
    bool m_PortOpen = false;
    std::int32_t m_Port = 1;
    // 8 data bits always; OpenComm sets the rate, and the stop bits and parity its arguments name.
    LineSettings m_Line;

    WindowTimer* m_oTimer = nullptr;
    Subscription m_timerSubscription;
};
