/*
 * Translates between LineSettings and the kernel's termios2 record, which is read and written by
 * ioctl on an open terminal descriptor. A failed ioctl gives an empty result or false, with errno
 * left for the caller.
 */
#include "sim/TtySettings.h"

// termios2 and <termios.h> cannot share a translation unit; this one uses termios2 alone.
#include <asm/termbits.h>
#include <sys/ioctl.h>

std::optional<LineSettings> ReadTtyLineSettings(int fd)
{
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return std::nullopt;
    LineSettings s;
    s.baudRate = static_cast<int>(t.c_ospeed);
    switch (t.c_cflag & CSIZE) {
    case CS5: s.dataBits = 5; break;
    case CS6: s.dataBits = 6; break;
    case CS7: s.dataBits = 7; break;
    default: s.dataBits = 8; break;
    }
    // CMSPAR makes the parity bit constant, and PARODD then chooses mark over space instead of odd
    // over even.
    if (!(t.c_cflag & PARENB))
        s.parity = Parity::None;
    else if (t.c_cflag & CMSPAR)
        s.parity = (t.c_cflag & PARODD) ? Parity::Mark : Parity::Space;
    else
        s.parity = (t.c_cflag & PARODD) ? Parity::Odd : Parity::Even;
    s.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    return s;
}

bool SetTtyRaw(int fd, const LineSettings& s)
{
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    t.c_iflag = 0;
    t.c_oflag = 0;
    t.c_lflag = 0;
    // BOTHER makes the driver take the rate as a plain number from the speed fields. Data bits
    // index the table from 5, so 7 gives CS7; a count outside 5 to 8 falls back to CS8.
    t.c_cflag = CREAD | CLOCAL | BOTHER | sizes[s.dataBits >= 5 && s.dataBits <= 8 ? s.dataBits - 5 : 3];
    if (s.parity != Parity::None) {
        t.c_cflag |= PARENB;
        t.c_iflag |= INPCK | IGNPAR;
    }
    if (s.parity == Parity::Odd || s.parity == Parity::Mark)
        t.c_cflag |= PARODD;
    if (s.parity == Parity::Mark || s.parity == Parity::Space)
        t.c_cflag |= CMSPAR;
    if (s.stopBits == 2)
        t.c_cflag |= CSTOPB;
    t.c_ispeed = t.c_ospeed = static_cast<speed_t>(s.baudRate);
    // A blocking read waits for at least one byte, with no timer.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return ioctl(fd, TCSETS2, &t) == 0;
}

bool FlushTtyInput(int fd) { return ioctl(fd, TCFLSH, TCIFLUSH) == 0; }
