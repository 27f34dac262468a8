/*
 * Prints control updates and button actions as text for GoogleTest, which finds each PrintTo
 * through the namespace of its argument, so these must stay in Device.
 */
#pragma once

#include "device/ControlUpdate.h"
#include "device/Requests.h"
#include "modbus/FrameCodec.h"

#include <ostream>

// Readable failure messages for the device library's results.
namespace Device {

inline void PrintTo(const ControlUpdate& u, std::ostream* os)
{
    switch (u.action) {
    case ControlUpdate::Action::SetText: *os << u.control << ".text=\"" << u.text << '"'; break;
    case ControlUpdate::Action::Select: *os << u.control << ".select(" << u.position << ')'; break;
    case ControlUpdate::Action::ShowMessage: *os << "message(\"" << u.text << "\")"; break;
    }
}

// An empty replyKind prints as "unchanged", which keeps it apart from an action that sets a kind.
// The request appears as hex text because its bytes are not readable characters.
inline void PrintTo(const ButtonAction& a, std::ostream* os)
{
    *os << "{replyKind=";
    if (a.replyKind)
        *os << *a.replyKind;
    else
        *os << "unchanged";
    *os << ", updates=[";
    for (const auto& u : a.updates) {
        PrintTo(u, os);
        *os << ' ';
    }
    *os << "], request=\"" << GetHEXString(a.request) << "\", refusal=\"" << a.refusal << "\"}";
}

} // namespace Device
