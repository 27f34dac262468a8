// mv48t ports: the port map as the window numbers it, and whether each port opens; a network
// port is connected to only with --check.

#include "cli/ErrorText.h"
#include "cli/commands/Commands.h"
#include "net/NetworkAddress.h"
#include "net/TcpConnection.h"
#include "serial/Sio.h"

#include <algorithm>

namespace Cli {

namespace {

// How long --check waits for a network port to take the connection.
constexpr int CheckConnectMs = 1000;

// The widths of the columns, from the widest entry of each; a port named by its device path
// spans the port and device columns.
struct Widths {
    std::size_t port = 5;
    std::size_t device = 13;
    std::size_t byId = 0;
    std::size_t adapter = 0;
};

Layout portsLayout(const Widths& w)
{
    Layout layout;
    layout.json = Layout::JsonShape::Array;
    layout.wrapper = "ports";
    layout.csv = {Member("port"),    Member("device"), Member("by-id"),
                  Member("adapter"), Member("opens"),  Shown("problem")};
    layout.table = [w](const Record& r) {
        const std::string port = r.text("port");
        const std::string device = r.text("device");
        std::string line = port == device ? Padded(port, w.port + 1 + w.device)
                                          : Padded(port, w.port) + Padded(device, w.device);
        if (w.byId > 0)
            line += Padded(r.text("by-id"), w.byId);
        if (w.adapter > 0)
            line += Padded(r.text("adapter"), w.adapter);
        const Json& opens = r.json().at("opens");
        if (opens.is_null())
            return line + "network, not tried (ports --check connects)";
        if (r.json().contains("connects"))
            return line + (opens.get<bool>() ? "connects" : "cannot connect: " + r.text("problem"));
        return line + (opens.get<bool>() ? "opens" : "cannot open: " + r.text("problem"));
    };
    return layout;
}

// The problem of connecting to a network port, within CheckConnectMs.
PortProblem connectProblem(const std::string& name)
{
    const Net::ParsedAddress parsed = Net::ParseAddress(name);
    if (!parsed.address)
        return {PortProblem::Kind::BadAddress, name, parsed.error};
    TcpConnection connection;
    const TcpConnection::Outcome outcome = connection.connect(parsed.address->host, parsed.address->port,
                                                              CheckConnectMs);
    return outcome.failure == PortProblem::Kind::None ? PortProblem{}
                                                      : PortProblem{outcome.failure, name, outcome.detail};
}

} // namespace

int RunPorts(Session& session)
{
    const std::optional<std::vector<PortEntry>> entries = session.portsOfCommand();
    if (!entries)
        return ExitPort;
    if (entries->empty())
        session.say("no serial ports");
    Widths widths;
    for (const PortEntry& e : *entries) {
        const std::string label = session.portLabel(e.number);
        if (label != e.device) {
            widths.port = std::max(widths.port, DisplayWidth(label));
            widths.device = std::max(widths.device, DisplayWidth(e.device));
        }
        widths.byId = std::max(widths.byId, DisplayWidth(e.byId));
        widths.adapter = std::max(widths.adapter, DisplayWidth(e.adapter));
    }
    const Layout layout = portsLayout(widths);
    const auto out = session.output(layout);
    Sio& sio = session.env().sio();
    for (const PortEntry& e : *entries) {
        // A network port's open only checks its name: whether it connects is known from a connect.
        const bool network = Net::IsNetworkPortName(e.device);
        PortProblem problem;
        if (sio.sio_open(e.number) != 0)
            problem = session.env().lastError(e.number);
        sio.sio_close(e.number);
        const bool tried = !network || problem || session.options().check;
        if (network && !problem && session.options().check)
            problem = connectProblem(e.device);
        Record r;
        r.add("port", session.portLabel(e.number));
        r.add("device", e.device);
        r.add("by-id", e.byId);
        r.add("adapter", e.adapter);
        r.add("opens", tried ? Json(!problem) : Json());
        if (network && session.options().check)
            r.add("connects", !problem);
        if (problem)
            r.add("problem", PortProblemKindText(problem.kind), PortProblemMessage(problem));
        else
            r.add("problem", nullptr);
        r.add("detail", problem.detail);
        out->add(r);
    }
    out->finish();
    return ExitOk;
}

} // namespace Cli
