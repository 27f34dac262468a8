#pragma once

#include "core/ByteArray.h"
#include "core/TickSource.h"
#include "serial/LineSettings.h"

#include <array>
#include <cstdint>
#include <optional>

// Holding-register addresses of the MV48-T module. Per-channel and per-relay registers are
// the base plus the channel (0..3) or relay (0..3).
namespace Reg {
constexpr std::uint16_t Reserved = 0x0000; // five registers, reading as 0
constexpr std::uint16_t StopBits = 0x0008;
constexpr std::uint16_t Parity = 0x0009;
constexpr std::uint16_t Station = 0x001E;
constexpr std::uint16_t Baud = 0x001F;
constexpr std::uint16_t ModuleTemp = 0x0020;
constexpr std::uint16_t HardwareId = 0x0021;
constexpr std::uint16_t Restart = 0x0025;
constexpr std::uint16_t TempTenths = 0x0028;
constexpr std::uint16_t InputType = 0x00DC;
constexpr std::uint16_t ResetComm = 0x0109;
constexpr std::uint16_t OffsetAll = 0x01F4;
constexpr std::uint16_t Enable = 0x0258;
constexpr std::uint16_t TempHundredths = 0x02A8; // two registers per channel, high word first
constexpr std::uint16_t Offset = 0x02F8;
constexpr std::uint16_t RelayMode = 0x0384;
constexpr std::uint16_t RelaySource = 0x0398;
constexpr std::uint16_t RelayUpper = 0x03AC;
constexpr std::uint16_t RelayLower = 0x03C0;
constexpr std::uint16_t RelayManual = 0x03D4;
} // namespace Reg

// The codes the module requires, as it leaves the factory, before it restarts (a write to
// Reg::Restart) or resets its communication parameters (a write to Reg::ResetComm).
namespace FactoryCode {
constexpr std::uint16_t Restart = 0x55AA;
constexpr std::uint16_t Reset = 0xAA55;
} // namespace FactoryCode

// Outcome of a register access; anything but Ok is the exception code of the module's reply.
enum class ModbusStatus : std::uint8_t { Ok = 0, IllegalFunction = 1, IllegalDataAddress = 2, IllegalDataValue = 3 };

// The state a module powers up in; every code within the range its register takes. Defaults:
// fresh from a reset of its communication parameters (station 1, 9600 baud, 8 N 1), all
// channels PT100 and enabled, no offsets, relays on remote control and off.
struct ModuleConfig {
    std::uint16_t station = 1;      // 1..247
    std::uint16_t baudCode = 5;     // position in Mv48tModel::BaudRates
    std::uint16_t parityCode = 0;   // 0 none, 1 odd, 2 even
    std::uint16_t stopBitsCode = 0; // 0 one, 1 one and a half, 2 two
    std::uint16_t hardwareId = 0x3A7C;
    std::uint16_t restartCode = FactoryCode::Restart;
    std::uint16_t resetCode = FactoryCode::Reset;
    std::array<std::int32_t, 4> channelHundredths = {2350, 2410, 2280, 2530};
    std::int32_t moduleHundredths = 3100;
    bool drift = true;
};

// The MV48-T temperature module as a Modbus RTU slave (functions 03, 06 and 0x10) over its
// holding registers. Time comes from the tick source: temperatures drift with it, and the
// reset of the communication parameters is taken only within ResetWindowMs of power-up.
//
// The station address, baud rate, parity and stop bits are stored when written and take effect
// at the next restart; a reset of the communication parameters takes effect at once. The module
// answers its own station and station 0, always with the station byte of the request.
class Mv48tModel {
public:
    static constexpr int ChannelCount = 4;
    static constexpr int RelayCount = 4;
    static constexpr std::int32_t SensorErrorTenths = -2048;
    static constexpr std::int32_t SensorErrorHundredths = -20480;
    static constexpr std::uint32_t ResetWindowMs = 2000;
    static constexpr std::uint16_t MaxStation = 247;
    // Offsets are held as one signed byte of tenths, the form of the all-channels block.
    static constexpr std::int16_t MinOffsetTenths = -128;
    static constexpr std::int16_t MaxOffsetTenths = 127;
    static constexpr std::array<int, 12> BaudRates = {300,   600,   1200,  2400,  4800,  9600,
                                                      19200, 38400, 43000, 56000, 57600, 115200};
    static std::optional<std::uint16_t> baudCodeOfRate(int rate);
    static bool isInputTypeCode(std::uint16_t code);

    enum RelayMode : std::uint16_t { AlarmMode = 0, ControlMode = 1 };

    Mv48tModel(const TickSource& clock, const ModuleConfig& config = {});

    // A frame as heard on the line; answers the reply frame, or nothing when the module keeps
    // silent (a frame too short, with a bad CRC, or for another station).
    ByteArray handleRequest(const ByteArray& frame);

    // Register access by the Modbus rules: nullopt for an address outside the map.
    std::optional<std::uint16_t> readRegister(std::uint16_t address) const;
    ModbusStatus writeRegister(std::uint16_t address, std::uint16_t value);

    // Power-up again: the stored communication parameters take effect and the reset window opens.
    void restart();
    // Another module takes this one's place on the line, powered up now in the state of config
    // (a production line's next module, with a hardware id of its own).
    void replaceBy(const ModuleConfig& config);

    // Line settings and station address in effect. One and a half stop bits are reported as
    // two: a PC cannot set 1.5, and a receiver expecting 1.5 takes a frame sent with 2.
    LineSettings lineSettings() const;
    std::uint8_t station() const { return static_cast<std::uint8_t>(m_active.station); }
    std::uint32_t msSincePowerUp() const { return m_clock.now() - m_powerUpTick; }

    // The reading of a channel (0..3) with its offset, or the sensor-error value.
    std::int32_t channelHundredths(int channel) const;
    std::int32_t channelTenths(int channel) const;
    std::int32_t moduleTenths() const;

    // The physical temperature at a channel before drift and offset, and its sensor state.
    void setChannelTemperature(int channel, std::int32_t hundredths);
    void setSensorOpen(int channel, bool open);
    void setModuleTemperature(std::int32_t hundredths);
    void setDrift(bool on) { m_drift = on; }
    void setHardwareId(std::uint16_t id) { m_hardwareId = id; }

    // Whether relay r (0..3) is energised now; evaluating it moves its switching state on.
    bool relayOn(int relay);

private:
    struct CommParams {
        std::uint16_t station, baudCode, parityCode, stopBitsCode;
    };
    struct Channel {
        std::uint16_t inputType = 0;
        std::uint16_t enabled = 1;
        std::int16_t offsetTenths = 0;
        bool sensorOpen = false;
        std::int32_t baseHundredths = 0;
    };
    struct Relay {
        std::uint16_t mode = AlarmMode;
        std::uint16_t source = 0; // 0 remote control, 1..4 the temperature of CH1..CH4
        std::int16_t upperTenths = 1000;
        std::int16_t lowerTenths = 0;
        std::uint16_t manual = 0;
        bool on = false;
    };
    static constexpr CommParams ResetParams{1, 5, 0, 0};

    ModbusStatus checkWrite(std::uint16_t address, std::uint16_t value) const;
    void applyWrite(std::uint16_t address, std::uint16_t value);
    ByteArray readHolding(const ByteArray& frame) const;
    ByteArray writeSingle(const ByteArray& frame);
    ByteArray writeMultiple(const ByteArray& frame);
    void updateRelays();
    std::int32_t driftHundredths(int phaseIndex, double amplitude, double periodS) const;

    const TickSource& m_clock;
    const std::uint32_t m_bornTick;
    std::uint32_t m_powerUpTick;
    CommParams m_stored;
    CommParams m_active;
    std::uint16_t m_hardwareId;
    std::uint16_t m_restartCode;
    std::uint16_t m_resetCode;
    std::array<Channel, ChannelCount> m_channels{};
    std::array<Relay, RelayCount> m_relays{};
    std::int32_t m_moduleHundredths;
    bool m_drift;
};

// CRC-16/MODBUS of the bytes, as the module computes it (kept apart from the tool's codec so
// that the two cannot share a mistake).
std::uint16_t ModuleCrc(const std::uint8_t* data, std::size_t size);
