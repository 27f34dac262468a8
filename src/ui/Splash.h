#pragma once

#include "WindowTimer.h"
#include "frmSplash.h"

#include <QString>

#include <functional>
#include <memory>

// The start routine and the program-wide state of the start-up: Main shows the splash window,
// whose timer shows the main window in turn. The program ends when its last window closes.
class Splash {
public:
    // splashTimer becomes the splash window's Timer1; showMain creates and shows the main window.
    Splash(std::unique_ptr<WindowTimer> splashTimer, std::function<void()> showMain, const QString& makerUrl,
           ModOpenFile::UrlOpener openUrl = ModOpenFile::OpenWithDefaultHandler);
    Splash(const Splash&) = delete;
    Splash& operator=(const Splash&) = delete;
    ~Splash();

    // Shows the splash window, not modal, and returns.
    void Main();

    frmSplash& form() { return *m_frmSplash; }

    // Whether the splash timer runs when the splash window becomes active: set by Main, cleared
    // when the main window shows.
    bool SplashEnabled = false;

private:
    std::unique_ptr<WindowTimer> m_splashTimer;
    std::unique_ptr<frmSplash> m_frmSplash; // after the timer it runs on
};
