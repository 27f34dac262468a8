#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <chrono>
#include <string>

#include <signal.h>

// A program that serves a TCP port for a test: the simulated module listening, pymodbus's server,
// socat. It chooses a free port itself; the name the tool reaches it under comes from the first
// line on standard output (or standard error) that matches `line`, whose first capture is the
// port: `name` is then `kind`://127.0.0.1:PORT. It is killed when the test is done with it.
class PeerProgram {
public:
    enum class Output { Standard, Errors };

    PeerProgram(const QString& program, const QStringList& arguments, const char* kind, const QRegularExpression& line,
                Output output = Output::Standard)
    {
        m_process.setProgram(program);
        m_process.setArguments(arguments);
        m_process.start();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        QString seen;
        while (name.empty() && std::chrono::steady_clock::now() < deadline
               && m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(50);
            seen += QString::fromUtf8(output == Output::Standard ? m_process.readAllStandardOutput()
                                                                 : m_process.readAllStandardError());
            const QRegularExpressionMatch match = line.match(seen);
            if (match.hasMatch())
                name = std::string(kind) + "://127.0.0.1:" + match.captured(1).toStdString();
        }
        failure = seen.toStdString() + m_process.readAllStandardError().toStdString();
    }
    ~PeerProgram() { stop(); }
    PeerProgram(const PeerProgram&) = delete;
    PeerProgram& operator=(const PeerProgram&) = delete;

    void signal(int signo) { ::kill(static_cast<pid_t>(m_process.processId()), signo); }
    // Whether it ends by itself within ms.
    bool ends(int ms) { return m_process.waitForFinished(ms); }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(2000);
    }

    std::string name;    // empty when the program named no port
    std::string failure; // what it wrote, for a test that found no name
private:
    QProcess m_process;
};
