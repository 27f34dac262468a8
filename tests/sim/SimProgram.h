#pragma once

#include "core/ByteArray.h"
#include "serial/LineSettings.h"
#include "sim/TtySettings.h"

#include <QProcess>
#include <QStringList>

#include <chrono>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

// The mv48t-sim program on a new pseudo-terminal, and a client on the terminal's slave side.
// Unless told otherwise it exits by itself after a minute, should a test leave it behind.
class SimProgram {
public:
    explicit SimProgram(QStringList arguments)
    {
        m_process.setProgram(MV48T_SIM_PROGRAM);
        if (!arguments.contains("--time-limit"))
            arguments << "--time-limit"
                      << "60";
        m_process.setArguments(arguments);
        m_process.start();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!m_process.canReadLine() && std::chrono::steady_clock::now() < deadline
               && m_process.state() != QProcess::NotRunning)
            m_process.waitForReadyRead(100);
        if (m_process.canReadLine())
            slavePath = m_process.readLine().trimmed().toStdString();
    }
    ~SimProgram()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
    SimProgram(const SimProgram&) = delete;
    SimProgram& operator=(const SimProgram&) = delete;

    bool connect(const LineSettings& settings = {})
    {
        m_fd = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        return m_fd >= 0 && SetTtyRaw(m_fd, settings);
    }
    bool setLine(const LineSettings& settings) { return SetTtyRaw(m_fd, settings); }

    // Sends the request and collects the reply: waits up to firstByteMs for its first byte, and
    // takes it as complete after silenceMs without more.
    ByteArray exchange(const ByteArray& request, int firstByteMs = 2000, int silenceMs = 40)
    {
        FlushTtyInput(m_fd);
        return send(request) ? collect(firstByteMs, silenceMs) : ByteArray{};
    }

    bool send(const ByteArray& request)
    {
        return ::write(m_fd, request.data(), request.size()) == static_cast<ssize_t>(request.size());
    }

    // What arrives until silenceMs pass without a byte (firstByteMs before the first one); notes
    // when its first and last bytes came.
    ByteArray collect(int firstByteMs, int silenceMs)
    {
        ByteArray reply;
        pollfd p{m_fd, POLLIN, 0};
        while (::poll(&p, 1, reply.empty() ? firstByteMs : silenceMs) > 0) {
            std::uint8_t buf[512];
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0)
                continue;
            lastByteAt = std::chrono::steady_clock::now();
            if (reply.empty())
                firstByteAt = lastByteAt;
            reply.insert(reply.end(), buf, buf + n);
        }
        return reply;
    }

    // What arrives within ms, however much that is.
    ByteArray collectFor(int ms)
    {
        ByteArray got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
            pollfd p{m_fd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
            if (::poll(&p, 1, static_cast<int>(left)) <= 0)
                continue;
            std::uint8_t buf[4096];
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n > 0)
                got.insert(got.end(), buf, buf + n);
        }
        return got;
    }

    // Sends a signal to the program.
    void signal(int signo) { ::kill(static_cast<pid_t>(m_process.processId()), signo); }

    // SIGTERM; answers the exit code, or -1 when the program did not end normally.
    int stop()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000) || m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        return m_process.exitCode();
    }

    QProcess& process() { return m_process; }

    std::string slavePath;
    std::chrono::steady_clock::time_point firstByteAt, lastByteAt;

private:
    QProcess m_process;
    int m_fd = -1;
};
