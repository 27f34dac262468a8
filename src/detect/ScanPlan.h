#pragma once

#include "serial/cComm.h"

#include <cstddef>
#include <vector>

// What a scan for the module tries, in order: each port, on each port each rate, every attempt
// sending the probe and waiting for its answer as long as the rate needs.
struct ScanPlan {
    static constexpr int MinReplyWaitMs = 100;
    // The longest a module may take between the probe and the first byte of its answer; the
    // port object holds that byte only after its next poll. Every reply wait includes both.
    static constexpr int AnswerDelayMs = 300;
    static constexpr int AnswerAllowanceMs = AnswerDelayMs + cComm::PollIntervalMs;

    std::vector<int> ports;
    std::vector<int> rates;
    std::size_t probeBytes = 0; // the probe as it goes on the line, with its CRC

    // The window's scan: ports 1 to 16, on each the rates of the list "300,600,1200,2400,4800,
    // 9600,19200,38400,56000,57600,115200" (56000 among them, which the serial library lacks).
    static ScanPlan standard(std::size_t probeBytes);

    // The wait after the probe at rate bit/s.
    int replyWaitMs(int rate) const { return replyWaitMs(probeBytes, rate); }
    // The wait after a probe of probeBytes bytes at rate bit/s: 4.5 frame times (10 bits a byte,
    // rounded to whole milliseconds, halves to even), at least 100 ms, plus the answer allowance.
    static int replyWaitMs(std::size_t probeBytes, int rate);
};
