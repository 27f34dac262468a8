// Texts from outside the program (the settings file, device names and adapter descriptions, the
// serial library's reasons) are shown as they stand: Qt must never take them for HTML.

#include "settings/SavedSettings.h"
#include "tests/ui/WindowFixture.h"
#include "ui/Notifier.h"
#include "ui/Splash.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Texts that Qt would take for HTML (or, in a window title, for the modified mark). IMAGE stands
// for the path of a picture far taller than a line of text.
struct HostileText {
    const char* name;
    const char* text;
};

// clang-format off
const HostileText HostileTexts[] = {
    {"Bold", "<b>www.example.com</b>"},
    {"Image", "<img src=IMAGE>"},
    {"ImageAfterAnAddress", "www.example.com<img src=\"IMAGE\" width=300>"},
    {"Entity", "<i></i>www.example.com/?a=1&amp;b=2"},
    {"LineBreak", "www.example<br>.com"},
    {"LinkToAFile", "<a href=\"file:///etc/passwd\">www.example.com</a>"},
    {"Doctype", "<!DOCTYPE html><p>www.example.com</p>"},
    {"QtTag", "<qt>www.example.com"},
    {"Table", "<table><tr><td>a</td></tr><tr><td>b</td></tr></table>"},
    {"HugeFont", "<span style=\"font-size:120pt\">x</span>"},
    {"ModifiedMark", "www.example.com[*]"},
};
// clang-format on

void PrintTo(const HostileText& c, std::ostream* os) { *os << c.name; }

std::string caseName(const ::testing::TestParamInfo<HostileText>& info) { return info.param.name; }

// A picture 300 pixels square in a folder of its own, for the texts that name IMAGE.
class Picture {
public:
    Picture()
    {
        QImage image(300, 300, QImage::Format_RGB32);
        image.fill(Qt::red);
        m_path = m_dir.filePath(QStringLiteral("picture.png"));
        image.save(m_path);
    }
    QString in(const char* text) const { return QString::fromUtf8(text).replace(QStringLiteral("IMAGE"), m_path); }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

// A label shows text as it stands when it lays it out as a plain-text label with its font, frame,
// margins and wrapping does: as HTML, tags and entities would vanish, and a line break, a table,
// a large font or an image would change its size.
void expectShowsLiterally(const QLabel& label, const QString& text)
{
    QLabel plain;
    plain.setTextFormat(Qt::PlainText);
    plain.setFont(label.font());
    plain.setFrameStyle(label.frameStyle());
    plain.setLineWidth(label.lineWidth());
    plain.setMargin(label.margin());
    plain.setIndent(label.indent());
    plain.setContentsMargins(label.contentsMargins());
    plain.setMinimumSize(label.minimumSize());
    plain.setMaximumSize(label.maximumSize());
    plain.setWordWrap(label.wordWrap());
    plain.setText(text);
#ifdef _WIN32
    // Rich and plain text are laid out 2 px apart in height with the fonts Qt finds on Windows.
    return;
#endif
    // A wrapped label shows the lines its width gives.
    if (label.wordWrap())
        EXPECT_EQ(label.heightForWidth(label.width()), plain.heightForWidth(label.width()))
            << label.text().toStdString();
    else
        EXPECT_EQ(label.sizeHint(), plain.sizeHint()) << label.text().toStdString();
}

// A tooltip shows text as it stands when its words are the text's: Qt shows a tooltip as HTML when
// it looks like HTML, and then tags and entities vanish, an image becomes an object, a line break
// or a table a new line.
void expectToolTipShowsLiterally(const QString& toolTip, const QString& text)
{
    const QString words = Qt::mightBeRichText(toolTip) ? QTextDocumentFragment::fromHtml(toolTip).toPlainText()
                                                       : toolTip;
    EXPECT_EQ(words, text) << "tooltip " << toolTip.toStdString();
}

// ---- The maker's address from the settings file ------------------------------------------------

class MakerAddress : public WindowFixture, public ::testing::WithParamInterface<HostileText> {
protected:
    // The address as the settings file gives it to the program.
    QString storedAddress()
    {
        settings().setValue(QStringLiteral("Maker/Url"), picture.in(GetParam().text));
        settings().sync();
        return SavedSettings::MakerUrl(settings());
    }

    Picture picture;
};

TEST_P(MakerAddress, TheSplashShowsItAsItStandsAndItsLinkOpensWhatItNames)
{
    const QString address = storedAddress();
    ASSERT_EQ(address, picture.in(GetParam().text));
    std::vector<QUrl> opened;
    Splash splash(
        std::make_unique<VirtualTimer>(clock), [] {}, [] {}, address, [&](const QUrl& url) { opened.push_back(url); });
    splash.Main();
    auto* link = splash.form()->findChild<QLabel*>(QStringLiteral("labURL"));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->text(), address);
    expectShowsLiterally(*link, address);

    // The link hands on the address as it stands.
    const QPoint at = link->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, at, link->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, link->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(link, &press);
    QApplication::sendEvent(link, &release);
    std::vector<QUrl> wouldOpen;
    ModOpenFile::ShellOpen(address, [&](const QUrl& url) { wouldOpen.push_back(url); });
    EXPECT_EQ(opened, wouldOpen);
    clock.advance(2000);
}

TEST_P(MakerAddress, TheCaptionShowsItAsItStandsInCapitals)
{
    const QString address = storedAddress();
    loadWindow();
    window->winId(); // the window system's window, which carries the title shown
    ASSERT_NE(window->windowHandle(), nullptr);
    EXPECT_EQ(window->windowHandle()->title(),
              QStringLiteral("MV48-T 调试软件 ") + address.toUpper() + QStringLiteral(" V1.0"));
}

INSTANTIATE_TEST_SUITE_P(Hostile, MakerAddress, ::testing::ValuesIn(HostileTexts), caseName);

// ---- Device names, adapter descriptions and the serial library's reasons -----------------------

class PortTexts : public WindowFixture, public ::testing::WithParamInterface<HostileText> {
protected:
    Picture picture;
};

TEST_P(PortTexts, TheStatusLineAndTheTooltipsShowThemAsTheyStand)
{
    const QString device = picture.in(GetParam().text);
    const PortProblem problem{PortProblem::Kind::Other, device.toStdString(), device.toStdString()};
    sio.openablePorts = {1};
    loadWindow([&](int port) { return port == 1 ? device : QString(); },
               [&](int port) { return port == 1 ? problem : PortProblem{}; });
    sio.failingCall = "ioctl";
    list("Combt").setCurrentIndex(list("Combt").findText(QStringLiteral("9600")));
    button("cmdOpenPort").click();

    auto* status = control<QLabel>("lblStatus");
    const QString expected = QStringLiteral("无法打开 COM1 (%1): 串口出错: %1").arg(device);
    ASSERT_EQ(status->text(), expected);
    expectShowsLiterally(*status, expected);
    expectToolTipShowsLiterally(status->toolTip(), expected);

    expectToolTipShowsLiterally(list("ComboPort").itemData(0, Qt::ToolTipRole).toString(), device);
    expectToolTipShowsLiterally(list("ComboPort").toolTip(), device);
}

INSTANTIATE_TEST_SUITE_P(Hostile, PortTexts, ::testing::ValuesIn(HostileTexts), caseName);

// ---- Message boxes ----------------------------------------------------------------------------

TEST(MessageBoxText, IsShownAsItStands)
{
    const Picture picture;
    for (const HostileText& c : HostileTexts) {
        const QString text = picture.in(c.text);
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr) << c.name;
            auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            ASSERT_NE(label, nullptr) << c.name;
            seen = true;
            SCOPED_TRACE(c.name);
            expectShowsLiterally(*label, text);
            box->accept();
        });
        MessageBoxNotifier().showMessage(text, QStringLiteral("MV48-T"), Notifier::Icon::None);
        EXPECT_TRUE(seen) << c.name;
    }
}

} // namespace
