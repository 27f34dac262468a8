// mv48t ports: the port map as the window numbers it, and whether each port opens.

#include "cli/ErrorText.h"
#include "cli/commands/Commands.h"
#include "serial/Sio.h"

namespace Cli {

namespace {

Layout portsLayout()
{
    Layout layout;
    layout.json = Layout::JsonShape::Array;
    layout.wrapper = "ports";
    layout.csv = {Member("port"),    Member("device"), Member("by-id"),
                  Member("adapter"), Member("opens"),  Shown("problem")};
    layout.table = [](const Record& r) {
        const std::string port = r.text("port");
        const std::string device = r.text("device");
        std::string line = port == device ? Padded(port, 20) : Padded(port, 6) + Padded(device, 14);
        for (const char* about : {"by-id", "adapter"})
            if (!r.text(about).empty())
                line += Padded(r.text(about), 0);
        return line + (r.json().at("opens").get<bool>() ? "opens" : "cannot open: " + r.text("problem"));
    };
    return layout;
}

} // namespace

int RunPorts(Session& session)
{
    const std::optional<std::vector<PortEntry>> entries = session.portsOfCommand();
    if (!entries)
        return ExitPort;
    if (entries->empty())
        session.say("no serial ports");
    const Layout layout = portsLayout();
    const auto out = session.output(layout);
    Sio& sio = session.env().sio();
    for (const PortEntry& e : *entries) {
        PortProblem problem;
        if (sio.sio_open(e.number) != 0)
            problem = session.env().lastError(e.number);
        sio.sio_close(e.number);
        Record r;
        r.add("port", session.portLabel(e.number));
        r.add("device", e.device);
        r.add("by-id", e.byId);
        r.add("adapter", e.adapter);
        r.add("opens", !problem);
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
