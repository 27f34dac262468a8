/*
 * Turns port problems into readable text for GoogleTest, which finds the PrintTo overloads by
 * argument-dependent lookup; these and the stream operator all take the kind's word from one
 * switch.
 */
#pragma once

#include "serial/PortProblem.h"

#include <ostream>

// Failure messages show a port problem as its kind, device and detail.
inline const char* PortProblemKindName(PortProblem::Kind kind)
{
    using Kind = PortProblem::Kind;
    // With no default label, compilers that check enum switches can warn when a new kind lacks a
    // case.
    switch (kind) {
    case Kind::None: return "None";
    case Kind::Missing: return "Missing";
    case Kind::NoPermission: return "NoPermission";
    case Kind::Busy: return "Busy";
    case Kind::NotATerminal: return "NotATerminal";
    case Kind::NameTooLong: return "NameTooLong";
    case Kind::Gone: return "Gone";
    case Kind::SettingsRefused: return "SettingsRefused";
    case Kind::BadAddress: return "BadAddress";
    case Kind::Unresolved: return "Unresolved";
    case Kind::Refused: return "Refused";
    case Kind::TimedOut: return "TimedOut";
    case Kind::Unreachable: return "Unreachable";
    case Kind::ConnectionLost: return "ConnectionLost";
    case Kind::Other: return "Other";
    }
    // Reached only by a value without a case, so callers never stream a null pointer.
    return "?";
}

inline std::ostream& operator<<(std::ostream& os, const PortProblem& p)
{
    // Braces keep an empty field visible: Busy on ttyS0 without detail gives "Busy {ttyS0} {}".
    return os << PortProblemKindName(p.kind) << " {" << p.device << "} {" << p.detail << '}';
}
inline void PrintTo(const PortProblem& p, std::ostream* os) { *os << p; }
inline void PrintTo(PortProblem::Kind kind, std::ostream* os) { *os << PortProblemKindName(kind); }
