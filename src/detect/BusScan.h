#pragma once

#include "core/ByteArray.h"
#include "device/RegisterMap.h"
#include "serial/LineSettings.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Which modules are on a line, at which station and line settings.
//
// At each line setting of the plan (each rate at each parity) one read goes to station 00, of the
// registers from the station address to the hardware id: a lone module answers it with its
// station register, its temperature and its id. The register may hold a station written but not
// yet in effect, so one read at that station confirms the find; where nobody answers there, the
// stations are read one by one (the sweep) and the row names the station that answers. Bytes that
// fail their CRC or do not fit, or two answers, mean that several modules answered at once: then
// the sweep follows too, as it does at every line setting when the plan asks for it.
//
// Every frame heard is matched to the request it answers: one to the step before is that step's
// late reply (a find there), as is one to an earlier read still unanswered (a module answers in
// the order it was asked: a confirming read answered only during the sweep its silence began);
// two answers to one request, or bytes as long as a reply that fit no
// request and follow no answer (at station 00, any), are a collision, never a find. Shorter bytes,
// and in the sweep bytes after the station's answer, are noise: they neither lengthen the wait nor
// make a collision, and a find they follow is confirmed by one more read at its station. A gateway's exceptions 0A and 0B say that
// nobody answered behind it: silence.
//
// The engine decides what goes on the line and what came back means; a driver carries each step
// out and tells the engine what it heard: the window's on the port object's polls, the command
// line's over the Modbus master. A silent station costs the request's line time and the wait for
// a reply to begin: the 3.5 characters of silence that a module keeps before it answers, its first
// character, and the time the modules took beyond those at station 00, with a margin (or the wait
// the plan gives). Where nobody answered station 00 no module is on the line (every module answers
// it), and a sweep there looks for other devices with a short wait.
class BusScan {
public:
    using Micros = std::chrono::microseconds;

    static constexpr int FirstStation = 1;
    static constexpr int LastStation = 247;
    // Before a module has answered at a line setting, the read at station 00 gives the modules this
    // long beyond the 3.5 characters and the first one: more than any module is known to take.
    static constexpr Micros UnknownTurnaround{400'000};
    // What the wait adds to the turnaround measured at station 00: a quarter, and this.
    static constexpr Micros TurnaroundMargin{2000};
    // A sweep where nobody answered station 00, without a wait given, gives other devices this long
    // beyond the 3.5 characters and the first one: at 9600 bit/s a silent station then costs
    // under 50 ms, a poll of the window's port object.
    static constexpr Micros OtherDeviceTurnaround{35'000};

    struct Plan {
        std::vector<int> rates;                     // bit/s, in the order tried
        std::vector<Parity> parities{Parity::None}; // at each rate, in the order tried
        int stopBits = 1;
        int firstStation = FirstStation; // the sweep's stations
        int lastStation = LastStation;
        bool sweepEverywhere = false; // sweep at every line setting, not only where modules collide
        // For a reply to begin, from the request on the line; at least 4.5 characters.
        std::optional<Micros> wait;
        // A driver's pace, for the time left: each step takes a whole number of these (the port
        // object's polls); 0 for none.
        Micros grain{0};
        // The port is a network line, whose device server or gateway has line settings of its
        // own: the rates and parities mean nothing there, and the scan goes over the stations
        // once, timed as at NetworkLine.
        bool networkLine = false;
    };
    // The line settings a network line's scan is timed at and its finds carry.
    static constexpr LineSettings NetworkLine{};
    // The module's rates that the serial library can set, ascending.
    static std::vector<int> moduleRates();
    // No parity, then even and odd.
    static std::vector<Parity> allParities();

    struct Module {
        int station = 0;
        LineSettings line;
        std::optional<std::uint16_t> hardwareId;          // nullopt: the module refused the read
        std::optional<Device::Reading> moduleTemperature; // tenths, or the sensor error
        // What the station register holds: the station from the module's next restart on where it
        // differs from the one that answers; nullopt where the module refused the read.
        std::optional<int> stationRegister;
        // From the request on the line to the first byte of the reply.
        Micros answerTime{0};
    };
    // Several modules answered at once at this station.
    struct Collision {
        int station = 0;
        LineSettings line;
    };

    // What goes on the line next.
    struct Step {
        LineSettings line;
        int station = 0;      // 0: the read at station 00
        bool confirm = false; // the read that confirms a find at its station
        ByteArray request;    // without its CRC
        // For the first byte of a reply, from the moment the request was on the line.
        Micros wait{0};
        // After a reply has begun: how long, from the same moment, to go on taking bytes, so that the
        // replies of further modules are heard too.
        Micros listen{0};
        // Between the bytes of a reply as they come: a character on a serial line; none on a
        // network line, whose device server or gateway hands a reply on at once.
        Micros pace{0};
    };

    // What a driver heard after the step's request: every byte that came within its listening time,
    // in order, and when each came, from the moment the request was on the line (negative for one
    // that came before: the late reply to the step before). No bytes: silence.
    struct Heard {
        ByteArray bytes;
        std::vector<Micros> arrivals;
        // From the step before's request on the line to this one's: its late reply is timed from there.
        Micros sincePrevious{0};

        // Bytes that came one character after another, the last of them at `last`.
        void add(const ByteArray& chunk, Micros last, Micros character);
    };

    struct Progress {
        LineSettings line;          // of the step to come
        int station = 0;            // of the step to come; 0 for the read at station 00
        std::size_t lineNumber = 0; // from 1
        std::size_t lineCount = 0;
        std::size_t found = 0;
        std::size_t collisions = 0;
        Micros done{0}; // the line time of the steps done, at their waits
        Micros left{0}; // the same of the steps to come, as far as they are known now
        // The sweep looks for devices other than modules (nobody answered station 00 here) with the
        // short wait, none being given.
        bool otherDevices = false;
    };

    explicit BusScan(Plan plan);

    // The step to carry out now; nullopt once the scan is over.
    const std::optional<Step>& current() const { return m_step; }
    // The current step's reply.
    void record(const Heard& heard);
    // The current step's line settings cannot be used (the port refuses them): the scan goes on at
    // the next line setting.
    void skipLine();
    // Ends the scan, keeping what it found.
    void stop();

    bool stopped() const { return m_stopped; }
    const std::vector<Module>& modules() const { return m_modules; }
    const std::vector<Collision>& collisions() const { return m_collisions; }
    // The line settings the port refused.
    const std::vector<LineSettings>& refusedLines() const { return m_refused; }
    Progress currentProgress() const;

    // The read of the registers from the station address to the hardware id at a station.
    static ByteArray stationRead(std::uint8_t station);

private:
    enum class Phase { AtStationZero, Confirm, Sweep };
    struct Parsed;

    LineSettings lineAt(std::size_t index) const;
    std::size_t lineCount() const { return m_plan.networkLine ? 1 : m_plan.rates.size() * m_plan.parities.size(); }
    // The wait for a reply to begin at station 00 and in the sweep at the line setting of that index.
    Micros stationZeroWait(std::size_t index) const;
    Micros sweepWait(std::size_t index) const;
    bool otherDevices(std::size_t index) const { return !m_plan.wait && !m_turnaround[index]; }
    Micros listen(std::size_t index, Micros wait) const;
    // The line time a step takes at its wait: a silent one's, or one that listens to its end.
    Micros cost(std::size_t index, Micros wait) const;
    Micros sweepCost(std::size_t index) const;
    Parsed parse(const Heard& heard) const;
    // The late replies to the reads before the step before: a find at each of their stations.
    void foundLate(const Parsed& parsed);
    void atStationZero(const Parsed& parsed);
    void confirmed(const Parsed& parsed);
    void swept(const Parsed& parsed, const Heard& heard);
    // A module that answered `request` at `station` with `reply`.
    Module moduleOf(int station, const ByteArray& request, const ByteArray& reply, Micros answerTime) const;
    void found(const Module& module);
    void collided(int station);
    void startSweep();
    // On from the station swept to the next, or to the next line setting after the last.
    void nextStation();
    void nextLine();
    void makeStep();

    Plan m_plan;
    std::size_t m_lineIndex = 0;
    Phase m_phase = Phase::AtStationZero;
    int m_station = 0;
    // The slowest turnaround heard at station 00 at each line setting.
    std::vector<std::optional<Micros>> m_turnaround;
    std::optional<Step> m_step;
    // The step before at this line setting, and whether it heard an answer: a frame that fits its
    // request later is its late reply, or its second.
    std::optional<Step> m_previous;
    bool m_previousAnswered = false;
    // The reads before that at this line setting that heard no answer, and how long before the
    // current step's each went on the line: a module answers in the order it was asked, so a frame
    // that fits one of them, however late, is its reply.
    struct Unanswered {
        int station = 0;
        ByteArray request;
        Micros before{0};
        bool answered = false; // by a frame of the step being recorded
    };
    std::vector<Unanswered> m_unanswered;
    // A find that waits for its confirming read, and where the scan goes on after it: the sweep
    // (the read at station 00 found it), or the next station.
    std::optional<Module> m_unconfirmed;
    bool m_sweepAfterConfirm = false;
    bool m_stopped = false;
    Micros m_done{0};
    std::vector<Module> m_modules;
    std::vector<Collision> m_collisions;
    std::vector<LineSettings> m_refused;
};
