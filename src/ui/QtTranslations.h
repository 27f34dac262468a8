#pragma once

#include <QString>

class QCoreApplication;

// Qt's own texts (the file dialogs, the buttons of message boxes, the edit menus of text boxes) in
// the window's language, Chinese, whatever the system's locale.
namespace QtTranslations {

// Where Qt's translations are installed (Debian: qt6-translations-l10n).
QString Folder();

// Loads Qt's Chinese catalogue from folder and installs it in app; false when it is not there.
bool InstallChinese(QCoreApplication& app, const QString& folder = Folder());

} // namespace QtTranslations
