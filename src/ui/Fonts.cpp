/*
 * Builds SimSun fonts at a requested size and weight; the first call also registers substitute CJK
 * families, before it creates its font, and later calls skip that step.
 */
#include "ui/Fonts.h"

#include <QStringList>

QFont SongTiFont(double pointSize, bool bold)
{
    static const bool substitutesInstalled = [] {
        QFont::insertSubstitutions(QStringLiteral("SimSun"),
                                   {QStringLiteral("AR PL UMing CN"), QStringLiteral("Noto Serif CJK SC"),
                                    QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Zen Hei")});
        return true;
    }();
    (void)substitutesInstalled;

    QFont font(QStringLiteral("SimSun"));
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}
