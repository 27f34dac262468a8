#include "ui/frmSplash.h"

#include "ui/ControlTable.h"
#include "ui/FormBuilder.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QRegularExpression>
#include <QScreen>

#include <algorithm>
#include <optional>
#include <utility>

namespace ModOpenFile {

namespace {

// A scheme in front of the address ("https:", "mailto:", "file:"), as opposed to a host with its
// port ("www.example.com:8080/").
bool namesScheme(const QString& text)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:(?!\\d+([/?#]|$))"));
    return scheme.match(text).hasMatch();
}

std::optional<QUrl> webAddress(const QString& target)
{
    QString text = target.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    if (!namesScheme(text))
        text.prepend(QStringLiteral("http://"));
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace

void OpenWithDefaultHandler(const QUrl& url) { QDesktopServices::openUrl(url); }

void ShellOpen(const QString& target, const UrlOpener& open)
{
    if (const std::optional<QUrl> url = webAddress(target))
        open(*url);
}

} // namespace ModOpenFile

// The background picture, from the library's resources; a static library registers them on use.
// Loaded through QImage, which may be decoded on any thread: a QPixmap loaded from a file would
// also stay in the pixmap cache after the window.
static std::future<QImage> decodeSplashPicture()
{
    Q_INIT_RESOURCE(splash);
    return std::async(std::launch::async, [] { return QImage(QStringLiteral(":/splash/background.png")); });
}

namespace {

using K = ControlKind;

// The window; the labels' positions are relative to the band Frame1.
constexpr TwipsRect frmSplashArea{0, 0, 12015, 10680};
constexpr double frmSplashFontPointSize = 9;

const std::vector<ControlDescriptor>& frmSplashControls()
{
    // clang-format off
    static const std::vector<ControlDescriptor> table{
        {.name = "Frame1", .kind = K::GroupBox, .rect = {0, 9630, 12030, 1005}, .text = "版权信息", .pointSize = 9},
        {.name = "Label1", .kind = K::Label, .parent = "Frame1", .rect = {135, 270, 7260, 285}, .pointSize = 9},
        {.name = "labURL", .kind = K::Label, .parent = "Frame1", .rect = {5190, 540, 2160, 180}, .pointSize = 9},
    };
    // clang-format on
    return table;
}

// The band lies on the window's left edge; its caption starts a little way in, as frame captions do.
class IndentedCaptionStyle final : public QProxyStyle {
public:
    static constexpr int CaptionIndent = 8;

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                         const QWidget* widget) const override
    {
        QRect rect = QProxyStyle::subControlRect(control, option, subControl, widget);
        if (control == CC_GroupBox && subControl == SC_GroupBoxLabel)
            rect.translate(CaptionIndent, 0);
        return rect;
    }
};

const QColor LinkHoverColour(0, 0, 255);
const QColor LinkColour(0, 0, 0);

// Follows which top-level window of the program is active, and reports when `window` becomes
// active while another window of the program was. Qt activates the new window before it
// deactivates the old one, so at each activation the one before is still known here. A window
// that loses the activation with no other window of the program gaining it (another program took
// it, or the window was closed) leaves none, and the next activation does not count.
class ActivationWatch final : public QObject {
public:
    ActivationWatch(QWidget& window, std::function<void()> activatedFromProgramWindow)
        : m_window(window),
          m_activatedFromProgramWindow(std::move(activatedFromProgramWindow)),
          m_active(QApplication::activeWindow())
    {
        qApp->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::WindowActivate && type != QEvent::WindowDeactivate)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !widget->isWindow())
            return false;

        if (type == QEvent::WindowActivate) {
            const bool fromProgramWindow = m_active && m_active != widget;
            m_active = widget;
            if (widget == &m_window && fromProgramWindow)
                m_activatedFromProgramWindow();
        } else if (m_active == widget) {
            m_active = nullptr;
        }
        return false;
    }

private:
    QWidget& m_window;
    std::function<void()> m_activatedFromProgramWindow;
    QPointer<QWidget> m_active;
};

} // namespace

frmSplash::frmSplash(WindowTimer& timer1, bool& splashEnabled, std::function<void()> prepareMain,
                     std::function<void()> showMain, const QString& makerUrl, ModOpenFile::UrlOpener openUrl,
                     QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint),
      m_Timer1(timer1),
      m_splashEnabled(splashEnabled),
      m_prepareMain(std::move(prepareMain)),
      m_showMain(std::move(showMain)),
      m_openUrl(std::move(openUrl)),
      m_pictureDecoding(decodeSplashPicture())
{
    // A splash-screen window is not one whose closing ends the program unless told so; this one
    // is the program's only window until the main window shows.
    setAttribute(Qt::WA_QuitOnClose, true);
    setObjectName(QStringLiteral("frmSplash"));
    setFont(SongTiFont(frmSplashFontPointSize));
    const QRect area = TwipsToPixels(frmSplashArea);
    setFixedSize(area.size());
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - area.center());

    BuildControls(*this, frmSplashControls());
    Frame1 = findChild<CaptionGroupBox*>(QStringLiteral("Frame1"));
    Label1 = findChild<QLabel*>(QStringLiteral("Label1"));
    labURL = findChild<QLabel*>(QStringLiteral("labURL"));

    // The band is opaque over the picture, and what is pressed on it is no click on the picture.
    Frame1->setAutoFillBackground(true);
    auto* bandStyle = new IndentedCaptionStyle;
    bandStyle->setParent(this);
    Frame1->setStyle(bandStyle);
    Frame1->setAttribute(Qt::WA_NoMousePropagation);
    Frame1->setMouseTracking(true);
    Frame1->installEventFilter(this);

    // The link keeps its right edge and takes the size of its text.
    const QRect linkArea = labURL->geometry();
    // The address comes from the settings file: shown as it stands, never as HTML.
    labURL->setTextFormat(Qt::PlainText);
    labURL->setText(makerUrl);
    labURL->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const QSize linkSize = labURL->sizeHint();
    labURL->setGeometry(std::max(0, linkArea.right() + 1 - linkSize.width()), linkArea.top(), linkSize.width(),
                        linkSize.height());
    labURL->setMouseTracking(true);
    labURL->installEventFilter(this);

    m_Timer1.stop();
    m_Timer1.setInterval(TimerIntervalMs);
    m_Timer1Tick = m_Timer1.Tick.subscribe([this] { Timer1_Timer(); });
    m_activationWatch = std::make_unique<ActivationWatch>(*this, [this] { Form_Activate(); });
}

frmSplash::~frmSplash() = default;

void frmSplash::Load()
{
    Label1->setText(QStringLiteral("MV48-T 温度变送模块调试软件 岚曜电子科技有限公司") + QLatin1Char(' ')
                    + QStringLiteral("V1.0"));
}

// Showing the window is its first activation, whether or not the window manager hands it the
// focus; later activations count when they come from another window of the program.
void frmSplash::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        Form_Activate();
}

// Closing unloads the window: its timer stops and it no longer follows activations.
void frmSplash::closeEvent(QCloseEvent* event)
{
    m_Timer1.stop();
    m_activationWatch.reset();
    event->accept();
}

// The first paint takes the decoded picture; once it is on the screen the main window is
// prepared, from the event loop, so that the splash shows first.
void frmSplash::paintEvent(QPaintEvent*)
{
    if (m_pictureDecoding.valid()) {
        m_picture = QPixmap::fromImage(m_pictureDecoding.get());
        if (m_prepareMain)
            QMetaObject::invokeMethod(this, &frmSplash::prepareMain, Qt::QueuedConnection);
    }
    QPainter painter(this);
    painter.drawPixmap(rect(), m_picture);
}

void frmSplash::prepareMain()
{
    if (const std::function<void()> prepare = std::exchange(m_prepareMain, {}))
        prepare();
}

// A click on the picture itself: pressed and released on it with the left button.
void frmSplash::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton && rect().contains(at) && !childAt(at))
        Form_Click();
}

bool frmSplash::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == labURL) {
        switch (event->type()) {
        case QEvent::MouseMove:
            labURL_MouseMove();
            return true; // not on to the band, which would turn the link black again
        case QEvent::MouseButtonRelease: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton && labURL->rect().contains(mouse->position().toPoint()))
                labURL_Click();
            return true;
        }
        default: break;
        }
    } else if (watched == Frame1 && event->type() == QEvent::MouseMove) {
        Frame1_MouseMove();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void frmSplash::Form_Activate()
{
    if (m_splashEnabled)
        m_Timer1.start();
    else
        m_Timer1.stop();
}

void frmSplash::Form_Click()
{
    m_Timer1.stop();
    close();
}

void frmSplash::Timer1_Timer()
{
    ++m_splashTicks;
    if (m_splashTicks == MainWindowTick) {
        m_splashEnabled = false;
        prepareMain();
        m_showMain();
    } else if (m_splashTicks == CloseTick) {
        m_Timer1.stop();
        m_splashTicks = 0;
        close();
    }
}

void frmSplash::Frame1_MouseMove() { setLinkColour(LinkColour); }

void frmSplash::labURL_MouseMove() { setLinkColour(LinkHoverColour); }

void frmSplash::labURL_Click() { ModOpenFile::ShellOpen(labURL->text(), m_openUrl); }

void frmSplash::setLinkColour(const QColor& colour)
{
    QPalette palette = labURL->palette();
    palette.setColor(QPalette::WindowText, colour);
    labURL->setPalette(palette);
}
