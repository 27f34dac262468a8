#pragma once

#include <QString>

// Texts from outside the program (the settings file, device names and adapter descriptions, the
// serial library's reasons) shown as they stand. Qt takes a tooltip for HTML when it looks like
// HTML, and a window title's "[*]" for the place of the modified mark.
namespace PlainText {

// A tooltip that shows text as it stands: a text Qt would take for HTML goes in escaped, on one line.
QString ToolTip(const QString& text);

// A window title that shows text as it stands, "[*]" included.
QString WindowTitle(const QString& text);

} // namespace PlainText
