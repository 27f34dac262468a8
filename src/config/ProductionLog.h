#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace Config {

// The production line's CSV log: one row per module (time, hardware id, station given, profile
// name, result), each handed to the system in one write as it comes, so that an interrupted shift
// loses no row.
// A log opened again is appended to, and the hardware ids it holds as configured are known.
class ProductionLog {
public:
    static constexpr const char* Header = "time,hardware-id,station,profile,result\n";
    static constexpr const char* Configured = "configured";

    struct Row {
        std::string time; // ISO 8601
        std::uint16_t hardwareId = 0;
        int station = 0; // 0: none given
        std::string profile;
        std::string result; // Configured, or "skipped: " and why
    };

    ProductionLog() = default;
    ~ProductionLog();
    ProductionLog(const ProductionLog&) = delete;
    ProductionLog& operator=(const ProductionLog&) = delete;

    // Opens the file for appending, with the header when it is new; the reason when it cannot.
    std::string open(const std::string& path);
    bool isOpen() const { return m_fd >= 0; }
    // The reason when the row could not be written whole.
    std::string append(const Row& row);
    const std::set<std::uint16_t>& configured() const { return m_configured; }

    // The hardware ids of the rows configured in a log's text.
    static std::set<std::uint16_t> configuredIn(const std::string& text);

private:
    int m_fd = -1;
    std::set<std::uint16_t> m_configured;
};

} // namespace Config
