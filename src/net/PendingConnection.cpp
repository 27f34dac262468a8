/*
 * Runs one connect on a detached thread and hands its result over through a state block that both
 * sides hold by shared_ptr. The thread stores the connection and the outcome under the mutex, then
 * signals; wait watches for the outcome, and take moves the connection out. take does not wait, so
 * it is to be called after wait has returned true.
 */
#include "net/PendingConnection.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

// What the connecting thread and the owner share; the last of the two to let go of it closes a
// connection nobody took.
struct PendingConnection::Shared {
    std::mutex mutex;
    std::condition_variable came;
    std::optional<TcpConnection::Outcome> outcome;
    TcpConnection connection;
};

PendingConnection::PendingConnection(std::string host, std::uint16_t port, int timeoutMs,
                                     TcpConnection::Resolver resolver)
    : m_shared(std::make_shared<Shared>())
{
    try {
        std::thread([shared = m_shared, host = std::move(host), port, timeoutMs, resolver = std::move(resolver)] {
            // Connected in a local object without the lock, so wait can time out while the connect
            // is still running.
            TcpConnection connection;
            const TcpConnection::Outcome outcome = connection.connect(host, port, timeoutMs, resolver);
            const std::lock_guard lock(shared->mutex);
            shared->connection = std::move(connection);
            shared->outcome = outcome;
            shared->came.notify_all();
        }).detach();
    } catch (const std::system_error& error) {
        // No thread started, so nothing else touches the state: the outcome is set without the
        // lock, and wait returns true at once.
        m_shared->outcome = {PortProblem::Kind::Other, error.what()};
    }
}

PendingConnection::~PendingConnection() = default;

bool PendingConnection::wait(int timeoutMs) const
{
    std::unique_lock lock(m_shared->mutex);
    return m_shared->came.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                                   [this] { return m_shared->outcome.has_value(); });
}

TcpConnection::Outcome PendingConnection::take(TcpConnection& into)
{
    const std::lock_guard lock(m_shared->mutex);
    into = std::move(m_shared->connection);
    return m_shared->outcome.value_or(TcpConnection::Outcome{PortProblem::Kind::Other, "no outcome yet"});
}
