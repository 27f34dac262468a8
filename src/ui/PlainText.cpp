/*
 * Neutralises the two notations Qt interprets in shown strings, HTML in tooltips and the mark in
 * titles.
 */
#include "ui/PlainText.h"

#include <QTextDocument>

namespace PlainText {

QString ToolTip(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    // As HTML the text would wrap and lose repeated spaces; white-space:pre keeps them.
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QString WindowTitle(const QString& text)
{
    // Qt shows "[*][*]" as "[*]".
    QString title = text;
    return title.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

} // namespace PlainText
