/*
 * Turns the recorder's shared library into a factory for its window. Load looks up the exported
 * function and wraps it in a callable that the caller keeps; a failure yields an empty callable
 * and sets error, which stays untouched on success.
 */
#include "ui/RecorderLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

#ifndef MV48T_RECORDER_LIBRARY
#error "MV48T_RECORDER_LIBRARY must be defined by the build: the library's path relative to the program's folder"
#endif

namespace RecorderLibrary {

QString Path()
{
    return QDir::cleanPath(
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(MV48T_RECORDER_LIBRARY)));
}

RecorderFactory Load(const QString& path, QString& error)
{
    // Never unloaded: the window it makes lives as long as the main window.
    QLibrary library(path);
    // resolve loads the library first if need be, so null covers both a library that cannot be
    // loaded and one without the symbol.
    const auto make = reinterpret_cast<MakeRecorderWindowFunction>(library.resolve(MakeRecorderWindowSymbol));
    if (!make) {
        error = library.errorString();
        return {};
    }
    // Holds just the function's address, which stays valid because destroying a QLibrary does not
    // unload it.
    return [make](RecorderHost host, const TickSource& ticks, const RecorderWindowTimerFactory& makeTimer) {
        return std::unique_ptr<RecorderWindow>(make(&host, &ticks, &makeTimer));
    };
}

} // namespace RecorderLibrary
