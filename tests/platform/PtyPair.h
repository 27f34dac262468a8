#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

// termios2 for reading a rate back exactly; glibc's <termios.h> (and so <pty.h>) would clash
// with it, hence posix_openpt rather than openpty.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

// A pseudo-terminal pair. The test holds the master; the code under test opens the slave by its
// path. One slave descriptor stays open throughout, as a program on the line would keep it: bytes
// written to the master wait in the slave's input queue, and the master keeps working while the
// code under test closes and reopens the slave.
class PtyPair {
public:
    PtyPair()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        char name[128] = {};
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0
            || ::ptsname_r(m_master, name, sizeof name) != 0)
            return;
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        m_slave = ::open(name, O_RDWR | O_NOCTTY);
        m_slavePath = QString::fromLocal8Bit(name);
        makeSlaveRaw();
    }
    ~PtyPair()
    {
        closeMaster();
        if (m_slave >= 0)
            ::close(m_slave);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool isOpen() const { return m_master >= 0 && m_slave >= 0; }
    const QString& slavePath() const { return m_slavePath; }

    bool writeToMaster(const QByteArray& bytes) const
    {
        return ::write(m_master, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
    }

    // Writes what the terminal takes of bytes once it takes any, waiting up to waitMs for that;
    // answers the count written. Safe to call from a thread of its own.
    qsizetype offerToMaster(const QByteArray& bytes, int waitMs) const
    {
        pollfd p{m_master, POLLOUT, 0};
        if (::poll(&p, 1, waitMs) <= 0)
            return 0;
        const ssize_t n = ::write(m_master, bytes.constData(), static_cast<size_t>(bytes.size()));
        return n > 0 ? n : 0;
    }

    // What the master receives until `wanted` bytes have come or timeoutMs has passed.
    QByteArray readFromMaster(qsizetype wanted, int timeoutMs) const
    {
        QByteArray got;
        QElapsedTimer elapsed;
        elapsed.start();
        while (got.size() < wanted) {
            pollfd p{m_master, POLLIN, 0};
            const int left = timeoutMs - static_cast<int>(elapsed.elapsed());
            if (left <= 0 || ::poll(&p, 1, left) <= 0)
                break;
            char buf[4096];
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, n);
        }
        return got;
    }

    // What the master holds now, without waiting.
    QByteArray drainMaster() const
    {
        QByteArray got;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(m_master, buf, sizeof buf)) > 0)
            got.append(buf, n);
        return got;
    }

    // The bytes that wait in the slave's input queue, read by no one yet.
    int waitingAtSlave() const
    {
        int count = 0;
        return ::ioctl(m_slave, FIONREAD, &count) == 0 ? count : -1;
    }

    // The slave's line settings as the kernel holds them (termios ioctls on a master act on its slave).
    std::optional<termios2> slaveSettings() const
    {
        termios2 t{};
        if (::ioctl(m_master, TCGETS2, &t) != 0)
            return std::nullopt;
        return t;
    }

    // Hangs the slave up, as a simulator that exits does.
    void closeMaster()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

private:
    // No echo and no line editing, so that what the master writes reaches the slave unchanged.
    void makeSlaveRaw() const
    {
        termios2 t{};
        if (m_slave < 0 || ::ioctl(m_slave, TCGETS2, &t) != 0)
            return;
        t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
        t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        ::ioctl(m_slave, TCSETS2, &t);
    }

    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
};
