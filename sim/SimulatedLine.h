#pragma once

#include "core/ByteArray.h"
#include "core/VirtualTime.h"
#include "serial/LineSettings.h"
#include "serial/Sio.h"
#include "sim/ModuleLine.h"
#include "sim/Mv48tModel.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// Serial ports on virtual time, with simulated modules at some of them: the serial library for
// tests of everything above the port object, without a pseudo-terminal.
//
// Ports 1..MaxPorts exist when added; modules may be attached at one, several on its line. Bytes
// written go out at the port's line rate and reach every module after their transmission time; a
// module takes them as a frame after its frame gap, and only when the port's baud rate, data bits,
// parity and stop bits equal its own (else it hears garbage and keeps silent). Its reply becomes
// readable byte by byte as each byte arrives; replies of several modules that are on the line at
// the same moment are read as the shared line mixes them. Bytes arriving while the port is closed
// are lost; bytes sent at other settings than the port's are read garbled. Writes return at once:
// virtual time cannot pass inside a call.
class SimulatedLine final : public Sio {
public:
    static constexpr int MaxPorts = 100;

    struct Written {
        std::uint64_t atMs; // virtual time since the clock's start
        ByteArray bytes;
        LineSettings settings;
    };

    explicit SimulatedLine(VirtualClock& clock);
    ~SimulatedLine() override;
    SimulatedLine(const SimulatedLine&) = delete;
    SimulatedLine& operator=(const SimulatedLine&) = delete;

    // A port that opens, with nothing attached.
    void addPort(int port);
    // A module powered up now at port 1..MaxPorts (added if need be), replacing any modules there.
    Mv48tModel& attachModule(int port, const ModuleConfig& config = {}, LineBehaviour behaviour = {});
    // One more module powered up now on the port's line, beside those there.
    Mv48tModel& addModule(int port, const ModuleConfig& config = {}, LineBehaviour behaviour = {});
    // Takes every module off the port's line.
    void detachModule(int port);
    // The first module at port, or nullptr.
    Mv48tModel* module(int port);

    // Every sio_write on port, in order, since the last forgetWritten.
    const std::vector<Written>& written(int port) const;
    // Drops the record of what was written to port, so that a long run keeps no history.
    void forgetWritten(int port);
    // Bytes that arrive at port's receiver from delayMs on, one after another at its line rate,
    // as they are, whatever the port's settings.
    void inject(int port, const ByteArray& bytes, std::uint64_t delayMs = 0);

    int sio_open(int port) override;
    int sio_close(int port) override;
    int sio_ioctl(int port, int baud, int mode) override;
    int sio_flowctrl(int port, int mode) override;
    int sio_DTR(int port, int mode) override;
    int sio_RTS(int port, int mode) override;
    int sio_getbaud(int port) override;
    int sio_SetWriteTimeouts(int port, std::uint32_t totalTimeoutMs) override;
    int sio_GetWriteTimeouts(int port, std::uint32_t& totalTimeoutMs) override;
    int sio_read(int port, std::uint8_t* buf, int len) override;
    int sio_write(int port, const std::uint8_t* buf, int len) override;

private:
    // Bytes past this many waiting in a receiver are lost, as in a driver's buffer.
    static constexpr std::size_t ReceiveBufferSize = 4096;

    struct Incoming {
        std::uint64_t atUs;
        std::uint8_t value;
        std::optional<LineSettings> sentWith; // none: injected, read as it is
        // Whose reply it is, which another module's reply may meet on the line: the module, or the
        // port for the mix of several. Null for injected bytes and a stream.
        const void* from = nullptr;
    };
    struct Attached {
        Attached(VirtualClock& clock, const ModuleConfig& config, LineBehaviour behaviour)
            : model(clock, config), line(model, std::move(behaviour))
        {
        }
        Mv48tModel model;
        ModuleLine line;
        std::uint64_t poweredUpUs = 0;
        ByteArray heard;               // the frame being received
        std::uint64_t heardLastUs = 0; // when its last byte arrived
        bool heardClearly = true;
        std::uint64_t streamNext = 0; // index of the next endless-stream byte not yet received
    };
    struct Port {
        bool exists = false;
        bool open = false;
        LineSettings settings;
        std::uint32_t writeTimeoutMs = 0;
        std::uint64_t openedUs = 0;
        std::uint64_t transmitterFreeUs = 0;
        std::vector<Incoming> incoming; // in time order
        std::vector<Written> written;
        std::vector<std::shared_ptr<Attached>> modules;
    };

    std::uint64_t nowUs() const { return m_clock.elapsed() * 1000; }
    Port* openPort(int port);
    static void receive(Port& p, Incoming byte);
    void takeStream(Port& p, Attached& m);
    static void frameEnded(Port& p, Attached& m);
    // Puts a module's reply on the port's line, mixed with the replies of others it meets there.
    static void transmit(Port& p, const Attached& from, const Transmission& t);

    VirtualClock& m_clock;
    std::array<Port, MaxPorts + 1> m_ports{};
};
