#pragma once

#include "settings/SavedSettings.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

class QSettings;

// A serial device and what the system knows of it, or a network line.
struct SerialDevice {
    QString path{}; // /dev/ttyUSB0, a pseudo-terminal, a link to one, or a network name (mbtcp://...)
    QString description{};
    QString manufacturer{};
    QString serialNumber{};
    std::optional<std::uint16_t> vendorId{};
    std::optional<std::uint16_t> productId{};
    QString byIdLink{}; // the /dev/serial/by-id name that points at the device, if any

    // One line for a tooltip, e.g. "/dev/ttyUSB0 — FT232R USB UART (FTDI, A10K3XYZ), USB 0403:6001";
    // parts the system does not know are left out.
    QString toolTip() const;
};

// The tool's port numbers (1 to 100) and the devices they stand for.
//
// When the settings hold a group [Ports] with keys COM1 … COM100 (each a device path or a network
// name such as rtu+tcp://10.0.0.20:4001, described by its kind), the map is exactly those keys;
// on Windows they add to the ports present, each of which keeps its own COM number unless a key
// of that number stands for something else. Otherwise it numbers the serial devices present from
// 1, in device order: ttyUSB*, ttyACM*, ttyS*, ttyAMA*, each by number, then any other names
// alphabetically.
class PortMap {
public:
    static constexpr int FirstPort = SavedSettings::FirstPort;
    static constexpr int LastPort = SavedSettings::LastPort;

    // From the settings, with the devices present on this machine.
    static PortMap load(const QSettings& settings);
    // From the settings, with the given devices as those present; configured entries take the
    // metadata of the present device they resolve to.
    static PortMap fromSettings(const QSettings& settings, const std::vector<SerialDevice>& present);
    // The present devices numbered from 1 in device order.
    static PortMap fromDevices(std::vector<SerialDevice> devices);

    // The serial devices the system lists, with their /dev/serial/by-id names from byIdDir.
    static std::vector<SerialDevice> presentDevices(const QString& byIdDir = QStringLiteral("/dev/serial/by-id"));
    // True when the device named a (a file name such as "ttyUSB2") comes before b in device order.
    static bool deviceOrderLess(const QString& a, const QString& b);

    // nullptr when the number is not mapped.
    const SerialDevice* device(int port) const;
    // The mapped numbers, ascending.
    std::vector<int> ports() const;

private:
    std::map<int, SerialDevice> m_devices;
};
