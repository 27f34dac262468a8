#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// Code tables of the serial-port library: baud rates, parity, data bits and stop bits, each as
// the text a user sees and the code the library takes, in matching positions.
namespace Global {

struct CodeTable {
    std::array<std::string_view, 20> texts{};
    std::array<std::int16_t, 20> codes{};
    int count = 0;
};

// Fills the tables once per process; later calls change nothing.
void InitSioTables();

const CodeTable& BaudTable();
const CodeTable& ParityTable();
const CodeTable& DataBitsTable();
const CodeTable& StopBitsTable();

// The library's code (0 to 19) of a rate in bit/s, or -1 when the table has no such rate.
int BaudToCode(int baudrate);

} // namespace Global
