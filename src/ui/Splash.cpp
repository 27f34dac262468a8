#include "Splash.h"

Splash::Splash(std::unique_ptr<WindowTimer> splashTimer, std::function<void()> showMain, const QString& makerUrl,
               ModOpenFile::UrlOpener openUrl)
    : m_splashTimer(std::move(splashTimer)),
      m_frmSplash(std::make_unique<frmSplash>(*m_splashTimer, SplashEnabled, std::move(showMain), makerUrl,
                                              std::move(openUrl)))
{
}

Splash::~Splash() = default;

void Splash::Main()
{
    SplashEnabled = true;
    m_frmSplash->Load();
    m_frmSplash->show();
}
