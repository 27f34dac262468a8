#pragma once

#include <QString>

// Modal message boxes with one OK button. The window reports through this interface, so that
// tests can read the messages instead of blocking on a box.
class Notifier {
public:
    enum class Icon { None, Information };

    virtual ~Notifier() = default;
    // Returns once the user has closed the box.
    virtual void showMessage(const QString& text, const QString& title, Icon icon) = 0;
};

// The real thing: a QMessageBox over the active window.
class MessageBoxNotifier final : public Notifier {
public:
    void showMessage(const QString& text, const QString& title, Icon icon) override;
};
