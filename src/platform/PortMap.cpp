/*
 * Builds the table from port numbers to serial devices and network ports, and describes its
 * entries. load lists the devices present, then fromSettings applies the saved port entries to
 * them; with no entries, fromDevices numbers the devices itself, in deviceOrderLess order. On
 * Windows, COM numbers serve as port numbers where the names allow it. Saved paths are matched to
 * devices by canonical path, so a link and the device file it points to count as one.
 */
#include "platform/PortMap.h"

#include "net/NetworkAddress.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QStringList>

#include <algorithm>
#include <array>
#include <tuple>

namespace {

// The device classes in the order their members are numbered; other names come after them.
constexpr std::array<QStringView, 4> DeviceClasses = {u"ttyUSB", u"ttyACM", u"ttyS", u"ttyAMA"};

struct DeviceOrderKey {
    std::size_t classRank; // DeviceClasses.size() for a name of no class
    qulonglong number;     // the number after the class prefix; 0 for a name of no class
};

// A name belongs to a class when it is the class prefix followed by digits only, so "ttySAC0"
// is not a ttyS device.
DeviceOrderKey orderKey(const QString& name)
{
    for (std::size_t rank = 0; rank < DeviceClasses.size(); ++rank) {
        const QStringView prefix = DeviceClasses[rank];
        if (!name.startsWith(prefix))
            continue;
        const QStringView digits = QStringView(name).mid(prefix.size());
        if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); }))
            continue;
        // ttyUSB10 gives rank 0 and number 10. A number too large for 64 bits fails to convert,
        // and the name is then ordered as one of no class.
        bool ok = false;
        const qulonglong number = digits.toULongLong(&ok);
        if (ok)
            return {rank, number};
    }
    return {DeviceClasses.size(), 0};
}

QString canonicalPath(const QString& path) { return QFileInfo(path).canonicalFilePath(); }

#ifdef _WIN32
// n for a port named COMn or \\.\COMn within the tool's numbers, else 0.
int comNumber(QString name)
{
    if (name.startsWith(QLatin1String("\\\\.\\")))
        name = name.mid(4);
    if (!name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        return 0;
    bool ok = false;
    const int number = name.mid(3).toInt(&ok);
    return ok && number >= PortMap::FirstPort && number <= PortMap::LastPort ? number : 0;
}
#endif

// A network entry is described by its kind: "Modbus TCP", "RTU over TCP".
void describeNetworkLine(SerialDevice& device)
{
    const Net::ParsedAddress parsed = Net::ParseAddress(device.path.toStdString());
    // A path that is no network address keeps the description it has.
    if (parsed.address) {
        const std::string_view kind = Net::ProtocolName(parsed.address->protocol);
        device.description = QString::fromUtf8(kind.data(), static_cast<qsizetype>(kind.size()));
    }
}

} // namespace

QString SerialDevice::toolTip() const
{
    QStringList who;
    if (!manufacturer.isEmpty())
        who << manufacturer;
    if (!serialNumber.isEmpty())
        who << serialNumber;
    // The whole line reads for example "PATH — Adapter (Maker, 123), USB 1a2b:003c, LINK"; a part
    // without data is left out with its punctuation. Without a description, maker and serial
    // number stand in its place without brackets.
    QString details = description;
    if (!who.isEmpty())
        details += details.isEmpty() ? who.join(QLatin1String(", "))
                                     : QStringLiteral(" (%1)").arg(who.join(QLatin1String(", ")));

    QString line = path;
    if (!details.isEmpty())
        line += QStringLiteral(" — ") + details;
    if (vendorId && productId)
        line += QStringLiteral(", USB %1:%2")
                    .arg(*vendorId, 4, 16, QLatin1Char('0'))
                    .arg(*productId, 4, 16, QLatin1Char('0'));
    if (!byIdLink.isEmpty() && byIdLink != path)
        line += QStringLiteral(", ") + byIdLink;
    return line;
}

bool PortMap::deviceOrderLess(const QString& a, const QString& b)
{
    const DeviceOrderKey ka = orderKey(a);
    const DeviceOrderKey kb = orderKey(b);
    // Numbers compare as numbers, so ttyUSB2 comes before ttyUSB10. The name itself settles ties
    // such as ttyS1 and ttyS01, and orders the names of no class, which share one key.
    return std::tie(ka.classRank, ka.number, a) < std::tie(kb.classRank, kb.number, b);
}

PortMap PortMap::fromDevices(std::vector<SerialDevice> devices)
{
#ifdef _WIN32
    // Windows numbers its serial ports itself: COM3 is port 3.
    if (!devices.empty()
        && std::all_of(devices.begin(), devices.end(), [](const SerialDevice& d) { return comNumber(d.path) > 0; })) {
        // Reached only when each device has a COM number; a single other name sends the whole list
        // to the numbering below.
        PortMap map;
        for (auto& device : devices)
            map.m_devices.emplace(comNumber(device.path), std::move(device));
        return map;
    }
#endif
    std::sort(devices.begin(), devices.end(), [](const SerialDevice& a, const SerialDevice& b) {
        return deviceOrderLess(QFileInfo(a.path).fileName(), QFileInfo(b.path).fileName());
    });
    PortMap map;
    // Numbers follow the sorted position: ttyUSB0, ttyUSB1 and ttyACM0 get FirstPort and the two
    // after it, and removing one device moves up those behind it. Devices past LastPort are left
    // out.
    int port = FirstPort;
    for (auto& device : devices) {
        if (port > LastPort)
            break;
        describeNetworkLine(device);
        map.m_devices.emplace(port++, std::move(device));
    }
    return map;
}

PortMap PortMap::fromSettings(const QSettings& settings, const std::vector<SerialDevice>& present)
{
    const auto entries = SavedSettings::PortPaths(settings);
    if (entries.empty())
        return fromDevices(present);
    PortMap map;
#ifdef _WIN32
    // Windows users know their ports by the COM numbers the system shows: the entries add to
    // those, and one of a port's own number stands instead of it.
    for (const SerialDevice& device : present)
        if (const int number = comNumber(device.path))
            map.m_devices.emplace(number, device);
#endif
    for (const auto& [port, path] : entries) {
        SerialDevice device;
        // A saved path may be a link, so both sides are resolved. target is empty when the path
        // does not exist and must then match nothing, or it would equal another missing path.
        const QString target = canonicalPath(path);
        const auto known = std::find_if(present.begin(), present.end(), [&](const SerialDevice& d) {
            return !target.isEmpty() && canonicalPath(d.path) == target;
        });
        if (known != present.end())
            device = *known;
        // Set after the copy from known, which brings the system's own path: the entry keeps the
        // path as saved, so a link stays a link.
        device.path = path;
        describeNetworkLine(device);
        // Replaces an entry already under this number, which emplace would leave as it was.
        map.m_devices.insert_or_assign(port, std::move(device));
    }
    return map;
}

PortMap PortMap::load(const QSettings& settings) { return fromSettings(settings, presentDevices()); }

std::vector<SerialDevice> PortMap::presentDevices(const QString& byIdDir)
{
    std::map<QString, QString> byIdOfDevice;
    // System is needed for links to device files to be listed. The order by name decides which
    // link is kept when several lead to one device, as emplace keeps the first.
    const QFileInfoList links = QDir(byIdDir).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot,
                                                            QDir::Name);
    for (const QFileInfo& link : links) {
        if (link.isSymLink())
            byIdOfDevice.emplace(link.canonicalFilePath(), link.absoluteFilePath());
    }

    std::vector<SerialDevice> devices;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : infos) {
        SerialDevice device;
        device.path = info.systemLocation();
        device.description = info.description();
        device.manufacturer = info.manufacturer();
        device.serialNumber = info.serialNumber();
        if (info.hasVendorIdentifier())
            device.vendorId = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            device.productId = info.productIdentifier();
        if (const auto link = byIdOfDevice.find(canonicalPath(device.path)); link != byIdOfDevice.end())
            device.byIdLink = link->second;
        devices.push_back(std::move(device));
    }
    return devices;
}

const SerialDevice* PortMap::device(int port) const
{
    // The pointer leads into this map's own storage, so it must not outlive the map; an unknown
    // number gives nullptr.
    const auto it = m_devices.find(port);
    return it == m_devices.end() ? nullptr : &it->second;
}

std::vector<int> PortMap::ports() const
{
    std::vector<int> numbers;
    for (const auto& entry : m_devices)
        numbers.push_back(entry.first);
    return numbers;
}
