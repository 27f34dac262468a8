#pragma once

#include "ui/RecorderWindow.h"

#include <QString>

// The recorder's window comes from a library of its own, installed beside the program's
// libraries; the build tree has it at the same place relative to bin/ and tests/.
namespace RecorderLibrary {

// Where the running program finds the library.
QString Path();

// Loads the library at path and keeps it loaded; its factory, or an empty one with the reason in
// error.
RecorderFactory Load(const QString& path, QString& error);

} // namespace RecorderLibrary
