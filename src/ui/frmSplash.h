#pragma once

#include "core/Event.h"
#include "core/WindowTimer.h"

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>

class CaptionGroupBox;
class QLabel;

// Opening a web address with the system's default handler.
namespace ModOpenFile {

// Hands a URL to the system; whether that succeeds is not examined.
using UrlOpener = std::function<void(const QUrl& url)>;

// The desktop's default handler (the web browser for http and https).
void OpenWithDefaultHandler(const QUrl& url);

// Opens target when it is a web address: http or https, with "http://" assumed when it names no
// scheme. Any other text (another scheme, a file path, no valid address) is not opened, silently.
void ShellOpen(const QString& target, const UrlOpener& open = OpenWithDefaultHandler);

} // namespace ModOpenFile

// The borderless picture window shown at start-up, with a product line and the maker's web
// address in a band at its bottom. Its timer shows the main window at the 15th tick and closes
// the splash at the 20th; a click on the picture closes it at once.
class frmSplash final : public QWidget {
    Q_OBJECT

public:
    static constexpr int TimerIntervalMs = 100;
    static constexpr std::int32_t MainWindowTick = 15;
    static constexpr std::int32_t CloseTick = 20;

    // splashEnabled is the program's flag that decides whether Timer1 runs when the window becomes
    // active; prepareMain readies the main window without showing it, once the splash has been
    // painted (or at the 15th tick, should that come first); showMain shows it, not modal.
    frmSplash(WindowTimer& timer1, bool& splashEnabled, std::function<void()> prepareMain,
              std::function<void()> showMain, const QString& makerUrl, ModOpenFile::UrlOpener openUrl,
              QWidget* parent = nullptr);
    ~frmSplash() override;

    // Sets the product line.
    void Load();

    WindowTimer& Timer1() { return m_Timer1; }
    std::int32_t SplashTicks() const { return m_splashTicks; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Form_Activate();
    void Form_Click();
    void Timer1_Timer();
    void Frame1_MouseMove();
    void labURL_MouseMove();
    void labURL_Click();
    void setLinkColour(const QColor& colour);
    void prepareMain();

    WindowTimer& m_Timer1;
    bool& m_splashEnabled;
    std::function<void()> m_prepareMain; // empty once run
    std::function<void()> m_showMain;
    ModOpenFile::UrlOpener m_openUrl;
    std::int32_t m_splashTicks = 0;
    Subscription m_Timer1Tick;
    // Tells the activations that count (from another window of the program) from the others.
    std::unique_ptr<QObject> m_activationWatch;
    // Decoded on a thread of its own while the window is built, and taken at the first paint.
    std::future<QImage> m_pictureDecoding;
    QPixmap m_picture;

    CaptionGroupBox* Frame1;
    QLabel* Label1;
    QLabel* labURL;
};
