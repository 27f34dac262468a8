#pragma once

#include "core/WindowTimer.h"
#include "ui/frmSplash.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

// The start routine and the program-wide state of the start-up: Main shows the splash window,
// whose timer shows the main window in turn. The program ends when its last window closes.
class Splash {
public:
    // splashTimer becomes the splash window's Timer1; prepareMain creates the main window hidden
    // and does the work of its load that shows nothing, once the splash has been painted (or at
    // the 15th tick, should that come first); showMain then loads and shows it.
    Splash(std::unique_ptr<WindowTimer> splashTimer, std::function<void()> prepareMain, std::function<void()> showMain,
           const QString& makerUrl, ModOpenFile::UrlOpener openUrl = ModOpenFile::OpenWithDefaultHandler);
    Splash(const Splash&) = delete;
    Splash& operator=(const Splash&) = delete;
    ~Splash();

    // Shows the splash window, not modal, and returns.
    void Main();

    // The splash window; null once it has closed and been destroyed.
    frmSplash* form() const { return m_frmSplash; }
    // The splash window's Timer1, which outlives the window.
    WindowTimer& Timer1() { return *m_splashTimer; }

    // Whether the splash timer runs when the splash window becomes active: set by Main, cleared
    // when the main window shows.
    bool SplashEnabled = false;

private:
    std::unique_ptr<WindowTimer> m_splashTimer;
    // Deletes itself once closed, so that its picture and backing store do not stay for the
    // program's lifetime; declared after the timer it runs on.
    QPointer<frmSplash> m_frmSplash;
};
