// A program built from the Qt-free libraries alone, with no test framework: its test checks that
// it loads no Qt library. It uses each library (one exchange with the simulated module, a port
// list over a serial library without ports, a detector's reply wait), so the linker keeps their
// code and whatever that code needs.
#include "core/VirtualTime.h"
#include "detect/cAutoComm.h"
#include "device/Requests.h"
#include "modbus/FrameCodec.h"
#include "serial/cComm.h"
#include "sim/Mv48tModel.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// A serial library on a machine without ports.
class NoPorts final : public Sio {
public:
    int sio_open(int) override { return 1; }
    int sio_close(int) override { return 0; }
    int sio_ioctl(int, int, int) override { return 1; }
    int sio_flowctrl(int, int) override { return 1; }
    int sio_DTR(int, int) override { return 1; }
    int sio_RTS(int, int) override { return 1; }
    int sio_getbaud(int) override { return 0; }
    int sio_SetWriteTimeouts(int, std::uint32_t) override { return 1; }
    int sio_GetWriteTimeouts(int, std::uint32_t&) override { return 1; }
    int sio_read(int, std::uint8_t*, int) override { return -1; }
    int sio_write(int, const std::uint8_t*, int) override { return -1; }
};

int failures = 0;

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

} // namespace

int main()
{
    VirtualClock clock;

    const std::optional<std::string> prefix = Device::StationPrefix("1");
    check(prefix == "01", "station prefix");
    std::optional<ByteArray> request = GetByteArrForHexString(prefix.value_or("") + " 03 00 1E 00 01", " ");
    check(request.has_value(), "request text");
    if (request) {
        appendCrc(*request);
        check(GetHEXString(*request) == "01 03 00 1E 00 01 E4 0C", "request frame");
        Mv48tModel module(clock);
        const ByteArray reply = module.handleRequest(*request);
        check(reply.size() == 7 && CheckCRC(reply, 7) && reply[4] == 1, "the module's reply");
    }

    NoPorts sio;
    VirtualTimer pollTimer(clock);
    cComm comm(sio, clock);
    comm.InitObject(pollTimer);
    std::vector<std::int32_t> ports;
    check(comm.GetComPortList(ports) == 0, "no ports listed");
    check(comm.OpenComm(1, 9600, 0, 0) == cComm::OpenFailed, "no port opens");

    check(cAutoComm::replyWaitMs(8, 9600) > cAutoComm::AnswerAllowanceMs, "detector reply wait");

    if (failures == 0)
        std::puts("The Qt-free libraries work without Qt.");
    return failures == 0 ? 0 : 1;
}
