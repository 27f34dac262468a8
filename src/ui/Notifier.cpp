/*
 * Builds a new modal box for each message, so nothing carries over from one message to the next.
 */
#include "ui/Notifier.h"

#include <QApplication>
#include <QMessageBox>

void MessageBoxNotifier::showMessage(const QString& text, const QString& title, Icon icon)
{
    QMessageBox box(icon == Icon::Information ? QMessageBox::Information : QMessageBox::NoIcon, title, text,
                    QMessageBox::Ok, QApplication::activeWindow());
    // The default format would render a text that looks like HTML instead of showing its tags.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
