/*
 * Holds one scripted conversation with a simulated module, the state that the module must start
 * in, and the helpers that turn a row into the bytes to send and to expect. A caller sets the
 * module up from TableModule, then goes through ReplyTable from the first row to the last without
 * leaving one out: CH1 reads 200 tenths only after the row that writes its offset of -1.5 degrees,
 * and station 5 answers only after the rows that store it and restart the module.
 */
#pragma once

#include "modbus/FrameCodec.h"
#include "sim/Mv48tModel.h"

#include <QStringList>

#include <optional>
#include <string>

// Requests and the replies a module in a known state must give, in order (the writes change
// what later rows read). Frames are written without their CRC; the test appends it with the
// tool's codec, independent of the module's own CRC. An empty reply means silence.
struct ReplyCase {
    const char* name;
    const char* request;
    // A refusal is a reply too: 01 83 02 is function 03 with its top bit set, then exception code
    // 02.
    const char* reply;
    // Set for rows whose fault lies in the frame's end, a wrong CRC or too few bytes; adding a
    // correct CRC would undo it.
    bool requestHasCrc = false; // the request is sent exactly as written
};

// CH1 21.50, CH2 -3.25, CH3 open sensor, CH4 250.07 degrees, module 28.4, hardware id 0x1234,
// no drift; otherwise a module fresh from a reset (station 1, 9600 8 N 1).
struct TableModule {
    static ModuleConfig config()
    {
        ModuleConfig c;
        // In hundredths of a degree. In the table -325 reads as -33 tenths (0xFFDF), a half
        // rounded away from zero, and 25007 as 2501 (0x09C5) or, in hundredths, 0x000061AF. The
        // 2000 of CH3 does not show, since prepare() opens that sensor.
        c.channelHundredths = {2150, -325, 2000, 25007};
        c.moduleHundredths = 2840;
        c.hardwareId = 0x1234;
        c.drift = false;
        return c;
    }
    // Index 2 is CH3. The open sensor is set on the model and is not part of config(), so a module
    // built from config() needs this call before the first row.
    static void prepare(Mv48tModel& m) { m.setSensorOpen(2, true); }
    static QStringList programArguments()
    {
        // The same state for the separate program, with channels counted from 1. It has to be
        // changed together with config() and prepare(), or the table's replies hold for only one
        // of the two modules.
        return {"--no-drift", "--temp",        "1=21.5", "--temp",        "2=-3.25", "--temp",        "3=20",  "--temp",
                "4=250.07",   "--open-sensor", "3",      "--module-temp", "28.4",    "--hardware-id", "0x1234"};
    }
};

// clang-format off
inline const ReplyCase ReplyTable[] = {
    {"station address", "01 03 00 1E 00 01", "01 03 02 00 01"},
    {"probe at station 0", "00 03 00 00 00 05", "00 03 0A 00 00 00 00 00 00 00 00 00 00"},
    {"another station keeps silent", "02 03 00 1E 00 01", ""},
    {"bad CRC keeps silent", "01 03 00 1E 00 01 E4 0D", "", true},
    {"too short keeps silent", "01 03 E4", "", true},
    {"four temperatures in tenths", "01 03 00 28 00 04", "01 03 08 00 D7 FF DF F8 00 09 C5"},
    {"four temperatures in hundredths", "01 03 02 A8 00 08",
     "01 03 10 00 00 08 66 FF FF FE BB FF FF B0 00 00 00 61 AF"},
    {"low word of CH4 alone", "01 03 02 AF 00 01", "01 03 02 61 AF"},
    {"module temperature", "01 03 00 20 00 01", "01 03 02 01 1C"},
    {"hardware id", "01 03 00 21 00 01", "01 03 02 12 34"},
    {"stop bits and parity in one read", "01 03 00 08 00 02", "01 03 04 00 00 00 00"},
    {"offset of CH1 written at station 0", "00 06 02 F8 FF F1", "00 06 02 F8 FF F1"},
    {"offset shifts CH1", "01 03 00 28 00 01", "01 03 02 00 C8"},
    {"offset shifts CH1 in hundredths", "01 03 02 A8 00 02", "01 03 04 00 00 07 D0"},
    {"all-channels offset 1.2", "01 10 01 f4 00 04 08 00 0C 00 0C 00 0C 00 0C", "01 10 01 F4 00 04"},
    {"offsets read back", "01 03 02 F8 00 04", "01 03 08 00 0C 00 0C 00 0C 00 0C"},
    {"all-channels offset -12.8", "01 10 01 F4 00 04 08 00 80 00 80 00 80 00 80", "01 10 01 F4 00 04"},
    {"negative offsets read back", "01 03 02 F8 00 04", "01 03 08 FF 80 FF 80 FF 80 FF 80"},
    {"all-channels offset block reads back", "01 03 01 F4 00 04", "01 03 08 00 80 00 80 00 80 00 80"},
    {"input type N on all channels", "01 10 00 dc 00 04 08 00 17 00 17 00 17 00 17", "01 10 00 DC 00 04"},
    {"input types read back", "01 03 00 DC 00 04", "01 03 08 00 17 00 17 00 17 00 17"},
    {"input type K on CH4", "01 06 00 DF 00 10", "01 06 00 DF 00 10"},
    {"disable CH2", "01 06 02 59 00 00", "01 06 02 59 00 00"},
    {"disabled CH2 reads the sensor error", "01 03 00 29 00 01", "01 03 02 F8 00"},
    {"enables read back", "01 03 02 58 00 04", "01 03 08 00 01 00 00 00 01 00 01"},
    {"relay RY2 switched on by hand", "01 06 03 D5 00 01", "01 06 03 D5 00 01"},
    {"manual switches read back", "01 03 03 D4 00 04", "01 03 08 00 00 00 01 00 00 00 00"},
    {"upper limit of RY1 100.5", "01 06 03 AC 03 ED", "01 06 03 AC 03 ED"},
    {"lower limit of RY2 -20", "01 06 03 C1 FF 38", "01 06 03 C1 FF 38"},
    {"limits read back", "01 03 03 AC 00 02", "01 03 04 03 ED 03 E8"},
    {"lower limits read back", "01 03 03 C0 00 02", "01 03 04 00 00 FF 38"},
    {"mode of RY3 in a block write", "01 10 03 86 00 01 02 00 01", "01 10 03 86 00 01"},
    {"function 04 is illegal", "01 04 00 28 00 01", "01 84 01"},
    {"function 05 is illegal", "01 05 03 D4 FF 00", "01 85 01"},
    {"unknown register", "01 03 00 05 00 01", "01 83 02"},
    {"read running past the map", "01 03 00 1E 00 05", "01 83 02"},
    {"read of zero registers", "01 03 00 1E 00 00", "01 83 03"},
    {"read of 126 registers", "01 03 00 00 00 7E", "01 83 03"},
    {"read-only hardware id", "01 06 00 21 00 00", "01 86 02"},
    {"read-only temperatures in a block write", "01 10 00 28 00 02 04 00 00 00 00", "01 90 02"},
    {"baud code 12", "01 06 00 1F 00 0C", "01 86 03"},
    {"input type 0x0B", "01 06 00 DC 00 0B", "01 86 03"},
    {"offset of 20 degrees", "00 06 02 FA 00 C8", "00 86 03"},
    {"all-channels offset with a high byte", "01 10 01 F4 00 01 02 FF 80", "01 90 03"},
    {"station 0", "01 06 00 1E 00 00", "01 86 03"},
    {"block write with a byte count that does not fit", "01 10 00 DC 00 02 03 00 01 00", "01 90 03"},
    {"block write with one bad value changes nothing", "01 10 00 DC 00 02 04 00 01 00 0B", "01 90 03"},
    {"input types unchanged", "01 03 00 DC 00 02", "01 03 04 00 17 00 17"},
    {"read with a stray byte", "01 03 00 1E 00 01 00", "01 83 03"},
    {"restart with a wrong code", "01 06 00 25 12 34", "01 86 03"},
    {"new station stored", "01 06 00 1E 00 05", "01 06 00 1E 00 05"},
    {"stored station reads back", "01 03 00 1E 00 01", "01 03 02 00 05"},
    {"still at station 1 before the restart", "05 03 00 1E 00 01", ""},
    {"restart", "01 06 00 25 55 AA", "01 06 00 25 55 AA"},
    {"old station silent after the restart", "01 03 00 1E 00 01", ""},
    {"new station answers after the restart", "05 03 00 1E 00 01", "05 03 02 00 05"},
    {"settings kept over the restart", "05 03 03 AC 00 01", "05 03 02 03 ED"},
};
// clang-format on

// The frame to send for a row, and the reply expected (empty for silence).
inline ByteArray withCodecCrc(const char* text)
{
    // The rows mix upper and lower case hex digits. Text that cannot be converted counts as no
    // bytes, which leaves a frame of the CRC alone.
    ByteArray bytes = GetByteArrForHexString(text).value_or(ByteArray{});
    // The CRC closes the frame, as in Modbus RTU: the six bytes 01 03 00 1E 00 01 go out as eight.
    appendCrc(bytes);
    return bytes;
}

inline ByteArray requestOf(const ReplyCase& c)
{
    return c.requestHasCrc ? GetByteArrForHexString(c.request).value_or(ByteArray{}) : withCodecCrc(c.request);
}

// Without the test for an empty reply, withCodecCrc would return a bare CRC and no silent row
// could match.
inline ByteArray replyOf(const ReplyCase& c) { return *c.reply ? withCodecCrc(c.reply) : ByteArray{}; }
