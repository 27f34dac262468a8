/*
 * Finds Qt's own translation folder and puts the Chinese catalogue into the application.
 */
#include "ui/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace QtTranslations {

QString Folder() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

bool InstallChinese(QCoreApplication& app, const QString& folder)
{
    // qtbase_zh_CN.qm: the catalogue of Qt Core, GUI and Widgets.
    auto* translator = new QTranslator(&app);
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                          folder)) {
        // The application is the parent and would otherwise keep the unused translator until it
        // ends.
        delete translator;
        return false;
    }
    // Installing does not pass ownership; the parent given above keeps the translator alive for as
    // long as the application.
    return QCoreApplication::installTranslator(translator);
}

} // namespace QtTranslations
