#pragma once

#include <QIcon>
#include <QString>

// Names and texts that identify the program to its user.
namespace AppInfo {

// The executable's name: organisation and application name of the per-user settings.
inline constexpr auto SettingsName = "mv48t-tool";

// Title of message boxes that have none of their own.
QString ApplicationTitle();

// "MV48-T 调试软件 WWW.EXAMPLE.COM V1.0": title, the maker's web address in capitals, version.
QString MainWindowCaption(const QString& makerUrl);

// The program's icon, in the sizes its windows show; the same icon at every call.
QIcon ApplicationIcon();

} // namespace AppInfo
