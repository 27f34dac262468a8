/*
 * Owns the splash window and its timer and starts them. The timer is initialised before the window
 * that refers to it.
 */
#include "ui/Splash.h"

Splash::Splash(std::unique_ptr<WindowTimer> splashTimer, std::function<void()> prepareMain,
               std::function<void()> showMain, const QString& makerUrl, ModOpenFile::UrlOpener openUrl)
    : m_splashTimer(std::move(splashTimer)),
      m_frmSplash(new frmSplash(*m_splashTimer, SplashEnabled, std::move(prepareMain), std::move(showMain), makerUrl,
                                std::move(openUrl)))
{
    // Closing destroys the window and sets the QPointer to null, so the destructor's delete then
    // does nothing.
    m_frmSplash->setAttribute(Qt::WA_DeleteOnClose);
}

// A window that has not closed yet goes with the start routine.
Splash::~Splash() { delete m_frmSplash.data(); }

void Splash::Main()
{
    // Set before show, since the window may become active from then on.
    SplashEnabled = true;
    m_frmSplash->Load();
    m_frmSplash->show();
}
