/*
 * Tests the splash window from start to close: its timed sequence, mouse handling, activation,
 * layout and the addresses its link opens. A fixture owns a virtual clock and a Splash whose
 * callbacks count calls, create or show a plain widget and record URLs, so no real time has to
 * pass and no browser starts. Tests call splash.Main(), move the clock with advanceTo, send mouse
 * events and read the fixture's counters. Tests of the program's end run inside runProgram,
 * because programEnded is fed by Qt's lastWindowClosed signal. The address cases call
 * ModOpenFile::ShellOpen directly.
 */
#include "ui/Splash.h"
#include "core/VirtualTime.h"
#include "ui/frmSplash.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Four places that react differently to the mouse: a click on the picture closes the splash, one
// on the link opens its address, the band turns the link's colour back to black, and the product
// line changes nothing.
enum class Spot { Picture, Band, ProductLine, Link };

const char* spotName(Spot spot)
{
    // There is no default case, so a compiler that checks enum switches can report a new Spot
    // without a name. The names end up in test names and failure messages.
    switch (spot) {
    case Spot::Picture: return "Picture";
    case Spot::Band: return "Band";
    case Spot::ProductLine: return "ProductLine";
    case Spot::Link: return "Link";
    }
    return "";
}

// The splash started by Main on virtual time, with a stand-in main window and a recording opener.
class SplashFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The connection has no receiver object that would end it, so its handle is kept for
        // TearDown.
        m_lastWindowClosed = QObject::connect(qApp, &QGuiApplication::lastWindowClosed,
                                              [this] { programEnded = true; });
    }
    // qApp outlives the fixture. Without this, a window closed during a later test would call the
    // lambda with a dangling this.
    void TearDown() override { QObject::disconnect(m_lastWindowClosed); }

    // Throws instead of asserting, because ASSERT macros need a function that returns void. The
    // window exists as soon as the Splash is constructed, so this also works before Main(); it
    // stops working once the closed window has been deleted.
    frmSplash& form()
    {
        if (!splash.form())
            throw std::runtime_error("the splash window is gone");
        return *splash.form();
    }
    bool splashShown() const { return splash.form() && splash.form()->isVisible(); }
    // Runs the deletions that the event loop runs next and answers whether the splash window,
    // with its picture, is gone.
    bool splashDestroyed()
    {
        // Naming DeferredDelete makes deletions requested at the current event loop level run now,
        // although the calling step is itself still inside that loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QWidgetList windows = QApplication::topLevelWidgets();
        // An empty form() alone would not prove that the widget is gone, so the application's
        // top-level windows are searched by object name as well.
        return !splash.form() && std::none_of(windows.begin(), windows.end(), [](const QWidget* w) {
            return w->objectName() == QLatin1String("frmSplash");
        });
    }
    // Finds a child at any depth by class and object name together. A mismatch in either throws
    // with the name, instead of leaving a null pointer to be dereferenced.
    template <typename Widget>
    Widget& control(const char* name)
    {
        auto* widget = form().findChild<Widget*>(QString::fromLatin1(name));
        if (!widget)
            throw std::runtime_error(std::string("no control ") + name);
        return *widget;
    }

    // Moves the virtual clock to atMs after the start.
    void advanceTo(std::uint64_t atMs) { clock.advance(atMs - clock.elapsed()); }

    // Runs steps inside the application's event loop, where closing the last window ends the
    // program (programEnded); a program that would go on is left after the steps.
    void runProgram(const std::function<void()>& steps)
    {
        // The zero timer starts the steps from within exec(). Capturing by reference is fine
        // because exec() does not return before they have run. A failed ASSERT in the steps
        // returns from the steps alone, so the quit below is still reached and the test does not
        // hang.
        QTimer::singleShot(0, qApp, [&] {
            steps();
            if (!programEnded)
                QCoreApplication::quit();
        });
        QApplication::exec();
    }

    // Activation arrives through events, hence the processEvents before the check. A failed ASSERT
    // here leaves only this helper; the calling test carries on.
    static void activate(QWidget& window)
    {
        window.activateWindow();
        QCoreApplication::processEvents();
        ASSERT_EQ(QApplication::activeWindow(), &window);
    }

    // A point of the splash window on the spot, in window coordinates.
    QPoint pointOn(Spot spot)
    {
        auto& band = control<QGroupBox>("Frame1");
        switch (spot) {
        // Half the band's top edge is a height above the band: with the window 801 wide and the
        // band at y 642, the point is (400, 321).
        case Spot::Picture: return {form().width() / 2, band.y() / 2};
        case Spot::Band: {
            // Near the right end, beyond the labels; childAt confirms that no label lies there.
            // With a band of 802 by 67 at (0, 642) this is (762, 33) in the band and (762, 675) in
            // the window.
            const QPoint inBand(band.width() - 40, band.height() / 2);
            EXPECT_EQ(band.childAt(inBand), nullptr);
            return band.mapTo(&form(), inBand);
        }
        case Spot::ProductLine: {
            auto& label = control<QLabel>("Label1");
            return label.mapTo(&form(), QPoint(10, label.height() / 2));
        }
        case Spot::Link: {
            auto& link = control<QLabel>("labURL");
            return link.mapTo(&form(), link.rect().center());
        }
        }
        // Not reached for the four spots; it gives the function a value on the path after the
        // switch.
        return {};
    }

    // Mouse events as the window system delivers them: to the window, which finds the control.
    void sendMouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        // The last two button arguments differ: button is the one that changed, buttons is the
        // state after the event. A press therefore carries the left button in both, a release has
        // none left in buttons. windowHandle() is null until the window has been created natively,
        // so Main() has to come first.
        QMouseEvent event(type, QPointF(at), QPointF(form().mapToGlobal(at)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(form().windowHandle(), &event);
    }
    void click(Spot spot)
    {
        const QPoint at = pointOn(spot);
        sendMouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        sendMouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    }
    // No button is held, and Qt hands such moves only to widgets that have mouse tracking on.
    void moveOnto(Spot spot) { sendMouse(QEvent::MouseMove, pointOn(spot), Qt::NoButton, Qt::NoButton); }

    std::string linkColour()
    {
        // WindowText is the palette role a label draws its text with; name() gives it as
        // lower-case #rrggbb, the form the expectations use.
        return control<QLabel>("labURL").palette().color(QPalette::WindowText).name().toStdString();
    }

    void prepareMain()
    {
        ++mainPrepared;
        // Keeps the paint count of this moment, so that a test can tell whether the splash was
        // painted before or after the preparation. The count stays 0 unless a test installs a
        // paint counter.
        splashPaintsWhenPrepared = splashPaints;
        mainWindow = std::make_unique<QWidget>();
        mainWindow->resize(300, 200);
    }
    void showMain()
    {
        ++mainShown;
        // Copies the count before showing: 1 means that one preparation came first. mainWindow is
        // created by prepareMain alone, so showing without preparing would dereference null.
        preparedWhenShown = mainPrepared;
        mainWindow->show();
    }

    VirtualClock clock;
    int mainPrepared = 0;
    int splashPaintsWhenPrepared = 0;
    int preparedWhenShown = 0;
    int mainShown = 0;
    int splashPaints = 0;
    // The fixture owns both windows. Closing one merely hides it, so the pointers stay valid for
    // checks after close().
    std::unique_ptr<QWidget> mainWindow;
    std::unique_ptr<QWidget> otherWindow;
    std::vector<std::string> opened;
    // Set by the lastWindowClosed handler and never reset, which is enough because gtest builds a
    // new fixture for each test.
    bool programEnded = false;
    // Declared after the clock, counters and windows, and so built after them and destroyed before
    // them: the timer refers to the clock and the callbacks write to those members.
    Splash splash{std::make_unique<VirtualTimer>(clock), [this] { prepareMain(); }, [this] { showMain(); },
                  QStringLiteral("www.example.com"),
                  [this](const QUrl& url) { opened.push_back(url.toString().toStdString()); }};

private:
    QMetaObject::Connection m_lastWindowClosed;
};

// The sequence without input.
struct Moment {
    std::uint64_t atMs;
    int mainShown;
    bool splashOpen;
    bool timerRunning;
    bool splashEnabled;
    // Compared only while the form exists, so the value in the 10000 ms row is a filler.
    std::int32_t ticks;
};

using SplashSequence = SplashFixture;

// The rows sit on both sides of each change, so a shift of one millisecond fails. The tick count
// is the number of whole 100 ms steps: 1499 ms gives 14, 1500 gives 15 and 1999 gives 19.
TEST_F(SplashSequence, ShowsTheMainWindowAt1500AndClosesAt2000)
{
    // clang-format off
    const Moment timeline[] = {
        {0, 0, true, true, true, 0},
        {1499, 0, true, true, true, 14},
        {1500, 1, true, true, false, 15},
        {1999, 1, true, true, false, 19},
        {2000, 1, false, false, false, 0},
        {10000, 1, false, false, false, 0},
    };
    // clang-format on
    EXPECT_FALSE(splash.SplashEnabled);
    EXPECT_FALSE(splash.Timer1().isActive());

    runProgram([&] {
        splash.Main();
        // The moments must be in rising order, since advanceTo moves the clock by the difference
        // from the time already elapsed.
        for (const Moment& m : timeline) {
            advanceTo(m.atMs);
            SCOPED_TRACE(testing::Message() << "at " << m.atMs << " ms");
            EXPECT_EQ(mainShown, m.mainShown);
            EXPECT_EQ(splashShown(), m.splashOpen);
            EXPECT_EQ(splash.Timer1().isActive(), m.timerRunning);
            EXPECT_EQ(splash.SplashEnabled, m.splashEnabled);
            if (splash.form()) {
                EXPECT_EQ(splash.form()->SplashTicks(), m.ticks);
            }
            // This check also carries out the pending deletion, so it comes after the reads of
            // form() for the same moment.
            EXPECT_EQ(splashDestroyed(), !m.splashOpen) << "the closed window is destroyed";
            EXPECT_FALSE(programEnded);
            if (mainShown) {
                EXPECT_TRUE(mainWindow->isVisible());
            }
        }
        EXPECT_EQ(mainPrepared, 1);
        // The steps never hand control back to the event loop between moments, so the order of
        // preparing and showing has to hold without relying on the splash being painted.
        EXPECT_EQ(preparedWhenShown, 1) << "prepared before it shows";
        ASSERT_TRUE(mainWindow);
        mainWindow->close();
        EXPECT_TRUE(programEnded) << "the main window was the last one";
    });
}

// Once the splash has been painted, the event loop readies the main window, hidden: the splash
// shows first, and a click on it before 1.5 s still ends the program without the main window.
TEST_F(SplashSequence, PreparesTheMainWindowHiddenOnceTheSplashIsPainted)
{
    // Counts paint events as they pass. Returning false lets them through, so the splash still
    // paints itself. The object dies before the fixture's splash does, and Qt drops a destroyed
    // filter by itself.
    struct PaintCounter final : QObject {
        explicit PaintCounter(int& count) : paints(count) {}
        bool eventFilter(QObject*, QEvent* event) override
        {
            paints += event->type() == QEvent::Paint;
            return false;
        }
        int& paints;
    } counter(splashPaints);
    // Installed before Main() so that the first paint is counted too.
    form().installEventFilter(&counter);

    runProgram([&] {
        splash.Main();
        EXPECT_EQ(mainPrepared, 0) << "not while the splash is being shown";
        // Virtual time stays at 0 here, so the preparation cannot come from the timed sequence.
        // The limit of ten rounds turns a missing preparation into a failed check instead of an
        // endless loop.
        for (int i = 0; i < 10 && !mainPrepared; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(mainPrepared, 1);
        EXPECT_GE(splashPaintsWhenPrepared, 1) << "the splash was painted first";
        ASSERT_TRUE(mainWindow);
        EXPECT_FALSE(mainWindow->isVisible());

        advanceTo(1000);
        click(Spot::Picture);
        EXPECT_TRUE(programEnded) << "the hidden main window keeps no program alive";
        // Goes past both 1500 and 2000 to show that nothing of the sequence is left to run after
        // the click.
        advanceTo(5000);
        EXPECT_EQ(mainShown, 0);
        EXPECT_EQ(mainPrepared, 1);
    });
}

// The main window closed while the splash is still open: the splash goes on and ends the program.
TEST_F(SplashSequence, MainWindowClosedEarlyLeavesTheProgramToTheSplash)
{
    runProgram([&] {
        splash.Main();
        advanceTo(1700);
        ASSERT_TRUE(mainWindow);
        mainWindow->close();
        // The splash still counts as an open window, so the main window was not the last one. At
        // 2000 the timer closes the splash, and that ends the program.
        EXPECT_FALSE(programEnded);
        EXPECT_TRUE(splashShown());
        advanceTo(2000);
        EXPECT_FALSE(splashShown());
        EXPECT_TRUE(programEnded);
    });
}

// A click on the picture at a moment of the sequence.
struct PictureClick {
    const char* name;
    std::uint64_t atMs;
    bool mainWindowShown;
    // The opposite of mainWindowShown in each row: before the main window shows, the splash is the
    // last visible window, and closing it ends the program.
    bool programEnds;
};

// gtest finds this overload by the argument's type and prints the row's name in messages instead
// of the struct's raw bytes.
void PrintTo(const PictureClick& c, std::ostream* os) { *os << c.name; }

// SplashFixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class SplashPictureClick : public SplashFixture, public ::testing::WithParamInterface<PictureClick> {};

TEST_P(SplashPictureClick, ClosesTheSplashAtOnce)
{
    const PictureClick& c = GetParam();
    runProgram([&] {
        splash.Main();
        advanceTo(c.atMs);
        click(Spot::Picture);
        EXPECT_FALSE(splashShown());
        EXPECT_FALSE(splash.Timer1().isActive());
        EXPECT_EQ(programEnded, c.programEnds);
        EXPECT_TRUE(splashDestroyed());

        // Looks again long after the sequence would have finished: a click before 1500 must keep
        // the main window from ever showing, a later one must leave it open.
        advanceTo(5000);
        EXPECT_EQ(mainShown, c.mainWindowShown ? 1 : 0);
        if (c.mainWindowShown) {
            ASSERT_TRUE(mainWindow);
            EXPECT_TRUE(mainWindow->isVisible());
        }
        EXPECT_EQ(programEnded, c.programEnds);
    });
}

// The times lie at the edges of the two phases. At 1500 the clock moves first, so the main window
// is already up when the click arrives. The row names become part of the test names and so contain
// only letters.
INSTANTIATE_TEST_SUITE_P(Splash, SplashPictureClick,
                         ::testing::Values(PictureClick{"AtTheStart", 0, false, true},
                                           PictureClick{"JustBeforeTheMainWindow", 1499, false, true},
                                           PictureClick{"AsTheMainWindowShows", 1500, true, false},
                                           PictureClick{"JustBeforeTheSplashCloses", 1999, true, false}),
                         [](const auto& row) { return std::string(row.param.name); });

// Clicks elsewhere on the splash, one second in.
struct SpotClick {
    Spot spot;
    bool closesSplash;
    // The addresses expected at the opener, in order; an empty list means that the click opens
    // nothing.
    std::vector<std::string> opens;
};

void PrintTo(const SpotClick& c, std::ostream* os) { *os << spotName(c.spot); }

class SplashSpotClick : public SplashFixture, public ::testing::WithParamInterface<SpotClick> {};

// Runs without the event loop, as the program's end is not checked here. Reaching 1500 afterwards
// shows whether the sequence went on: the main window appears unless the click closed the splash.
TEST_P(SplashSpotClick, OnlyThePictureCloses)
{
    const SpotClick& c = GetParam();
    splash.Main();
    advanceTo(1000);
    click(c.spot);

    EXPECT_EQ(splashShown(), !c.closesSplash);
    EXPECT_EQ(splash.Timer1().isActive(), !c.closesSplash);
    EXPECT_EQ(opened, c.opens);
    advanceTo(1500);
    EXPECT_EQ(mainShown, c.closesSplash ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Splash, SplashSpotClick,
                         ::testing::Values(SpotClick{Spot::Picture, true, {}}, SpotClick{Spot::Band, false, {}},
                                           SpotClick{Spot::ProductLine, false, {}},
                                           SpotClick{Spot::Link, false, {"http://www.example.com"}}),
                         [](const auto& row) { return std::string(spotName(row.param.spot)); });

// At 1600 the splash is already disabled, and activating it from the main window would stop the
// timer. A click on the link must not do so, and the splash closes at 2000 as usual.
TEST_F(SplashSequence, LinkClickedAfterTheMainWindowLeavesTheTimerRunning)
{
    splash.Main();
    advanceTo(1600);
    click(Spot::Link);
    EXPECT_EQ(opened, std::vector<std::string>{"http://www.example.com"});
    EXPECT_TRUE(splash.Timer1().isActive());
    advanceTo(2000);
    EXPECT_FALSE(splashShown());
}

// A press and a release on different spots is no click.
struct Drag {
    Spot pressOn;
    Spot releaseOver;
};

std::string dragName(const Drag& c) { return std::string(spotName(c.pressOn)) + "To" + spotName(c.releaseOver); }
void PrintTo(const Drag& c, std::ostream* os) { *os << dragName(c); }

class SplashDrag : public SplashFixture, public ::testing::WithParamInterface<Drag> {};

TEST_P(SplashDrag, IsNoClick)
{
    const Drag& c = GetParam();
    splash.Main();
    // Qt sends the release to the widget that took the press, wherever the pointer is by then. The
    // release position therefore has to decide whether it was a click.
    sendMouse(QEvent::MouseButtonPress, pointOn(c.pressOn), Qt::LeftButton, Qt::LeftButton);
    sendMouse(QEvent::MouseButtonRelease, pointOn(c.releaseOver), Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(splashShown());
    EXPECT_TRUE(splash.Timer1().isActive());
    EXPECT_TRUE(opened.empty());
}

INSTANTIATE_TEST_SUITE_P(Splash, SplashDrag,
                         ::testing::Values(Drag{Spot::Picture, Spot::Band}, Drag{Spot::Band, Spot::Picture},
                                           Drag{Spot::Link, Spot::Picture}, Drag{Spot::Picture, Spot::Link}),
                         [](const auto& row) { return dragName(row.param); });

// The splash becomes the active window again.
enum class ActiveBefore { MainWindow, NoneAfterTheMainWindowClosed, OtherWindowBeforeTheMainWindow };

struct Activation {
    const char* name;
    std::uint64_t atMs;
    ActiveBefore before;
    // Whether the timer still runs after the activation, and with it whether the splash closes by
    // itself.
    bool timerRuns;
};

void PrintTo(const Activation& c, std::ostream* os) { *os << c.name; }

class SplashActivation : public SplashFixture, public ::testing::WithParamInterface<Activation> {};

// The splash is enabled until the main window shows at 1500. Coming back from the main window at
// 1600 stops the timer and the splash stays open; coming from another window at 800 leaves it
// running. With the main window closed it also runs on at 1600, so the splash does not stay behind
// alone.
TEST_P(SplashActivation, RunsTheTimerWhileTheSplashIsEnabled)
{
    const Activation& c = GetParam();
    runProgram([&] {
        splash.Main();
        advanceTo(c.atMs);
        switch (c.before) {
        case ActiveBefore::MainWindow:
            ASSERT_TRUE(mainWindow);
            activate(*mainWindow);
            break;
        case ActiveBefore::NoneAfterTheMainWindowClosed:
            ASSERT_TRUE(mainWindow);
            activate(*mainWindow);
            mainWindow->close();
            break;
        case ActiveBefore::OtherWindowBeforeTheMainWindow:
            otherWindow = std::make_unique<QWidget>();
            otherWindow->resize(200, 100);
            otherWindow->show();
            activate(*otherWindow);
            break;
        }
        activate(form());
        EXPECT_EQ(splash.Timer1().isActive(), c.timerRuns);

        advanceTo(10000);
        EXPECT_EQ(mainShown, 1);
        EXPECT_EQ(splashShown(), !c.timerRuns) << "a stopped timer leaves the splash open";
        // With its timer stopped the splash would stay open for good, so the click on the picture
        // has to remain a way to close it.
        if (splashShown()) {
            click(Spot::Picture);
            EXPECT_FALSE(splashShown());
        }
        if (otherWindow)
            otherWindow->close();
        // In the other two rows the main window is still open at this point, which keeps the
        // program going.
        EXPECT_EQ(programEnded, c.before == ActiveBefore::NoneAfterTheMainWindowClosed);
    });
}

INSTANTIATE_TEST_SUITE_P(Splash, SplashActivation,
                         ::testing::Values(Activation{"FromTheMainWindow", 1600, ActiveBefore::MainWindow, false},
                                           Activation{"AfterTheMainWindowClosed", 1600,
                                                      ActiveBefore::NoneAfterTheMainWindowClosed, true},
                                           Activation{"FromAnotherWindowBeforeTheMainWindow", 800,
                                                      ActiveBefore::OtherWindowBeforeTheMainWindow, true}),
                         [](const auto& row) { return std::string(row.param.name); });

// The link's colour follows the pointer over the link and the band; the picture and the product
// line leave it as it is.
TEST_F(SplashSequence, LinkColourFollowsThePointer)
{
    splash.Main();
    const std::string windowText = form().palette().color(QPalette::WindowText).name().toStdString();
    EXPECT_EQ(linkColour(), windowText);

    // The order of the path matters, because the picture and the product line show the colour left
    // by the step before: blue after the link, black after the band. The first step onto the
    // picture shows that the initial colour is kept too.
    const std::string blue = "#0000ff", black = "#000000";
    // clang-format off
    const std::pair<Spot, std::string> path[] = {
        {Spot::Picture, windowText}, {Spot::Link, blue},  {Spot::Picture, blue}, {Spot::ProductLine, blue},
        {Spot::Band, black},         {Spot::Picture, black}, {Spot::Link, blue}, {Spot::Band, black},
    };
    // clang-format on
    for (const auto& [spot, colour] : path) {
        moveOnto(spot);
        EXPECT_EQ(linkColour(), colour) << "after moving onto " << spotName(spot);
    }
}

// Positions in pixels at 15 twips each.
struct ControlPlace {
    const char* name;
    QRect rect; // relative to the window, or to the band for the labels
};

TEST_F(SplashSequence, WindowAndBandHaveTheirPlaces)
{
    splash.Main();
    EXPECT_EQ(form().size(), QSize(801, 712));
    EXPECT_TRUE(form().windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(form().windowType(), Qt::SplashScreen) << "no task-bar entry";
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Whole-pixel centres can differ by one when the window and the screen area are not both odd
    // or both even in size.
    EXPECT_LE((form().frameGeometry().center() - screen.center()).manhattanLength(), 1);

    const ControlPlace places[] = {{"Frame1", {0, 642, 802, 67}}, {"Label1", {9, 18, 484, 19}}};
    for (const auto& place : places) {
        auto& widget = control<QWidget>(place.name);
        EXPECT_EQ(widget.geometry(), place.rect) << place.name;
        // family() returns the requested name, so this holds even where the font is not installed
        // and another is drawn in its place.
        EXPECT_EQ(widget.font().family().toStdString(), "SimSun") << place.name;
        EXPECT_EQ(widget.font().pointSizeF(), 9) << place.name;
    }
    EXPECT_EQ(control<QGroupBox>("Frame1").title().toStdString(), "版权信息");
}

TEST_F(SplashSequence, LabelsShowTheirWholeTexts)
{
    splash.Main();
    auto& productLine = control<QLabel>("Label1");
    auto& link = control<QLabel>("labURL");
    EXPECT_EQ(productLine.text().toStdString(), "MV48-T 温度变送模块调试软件 岚曜电子科技有限公司 V1.0");
    EXPECT_EQ(link.text().toStdString(), "www.example.com");

    // A label narrower or lower than its size hint would cut its text, and one reaching beyond its
    // parent would be clipped there.
    for (QLabel* label : {&productLine, &link}) {
        const QSize needed = label->sizeHint();
        EXPECT_GE(label->width(), needed.width()) << label->objectName().toStdString();
        EXPECT_GE(label->height(), needed.height()) << label->objectName().toStdString();
        EXPECT_TRUE(label->parentWidget()->rect().contains(label->geometry())) << label->objectName().toStdString();
    }
    // Right-aligned at its place in the band, sized to its text.
    EXPECT_EQ(link.geometry().right() + 1, 490);
    EXPECT_EQ(link.y(), 36);
    // The width follows from the text and font, so the right edge is the fixed side and the left
    // edge moves.
    EXPECT_EQ(link.size(), link.sizeHint());
    EXPECT_EQ(link.font().pointSizeF(), 9);
    EXPECT_TRUE(link.alignment() & Qt::AlignRight);
}

TEST_F(SplashSequence, PictureFillsTheWindow)
{
    const QImage picture(QStringLiteral(":/splash/background.png"));
    // A missing or unreadable resource gives a null image, which would make the comparisons below
    // meaningless.
    ASSERT_FALSE(picture.isNull());
    splash.Main();
    // Equal sizes let the same coordinates be compared in both images. The sample points all lie
    // above the band, which starts at y 642 and covers the picture.
    ASSERT_EQ(picture.size(), form().size());

    const QImage shown = form().grab().toImage();
    for (const QPoint at : {QPoint(5, 5), QPoint(400, 100), QPoint(700, 600), QPoint(100, 400)})
        EXPECT_EQ(shown.pixelColor(at).name().toStdString(), picture.pixelColor(at).name().toStdString())
            << at.x() << "," << at.y();
}

// What the link opens: web addresses only, through the default handler.
struct OpenCase {
    const char* name;
    const char* target;
    const char* opens; // empty: nothing is opened
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name << ": \"" << c.target << '"'; }

// Needs no splash window or clock, hence the plain TestWithParam base.
class SplashShellOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(SplashShellOpen, OpensWebAddressesOnly)
{
    const OpenCase& c = GetParam();
    std::vector<std::string> opened;
    // The recording opener takes the place of the system's handler, so the test sees the exact URL
    // that would be passed on.
    ModOpenFile::ShellOpen(QString::fromUtf8(c.target),
                           [&](const QUrl& url) { opened.push_back(url.toString().toStdString()); });
    // Tests the first character, which is the terminator in an empty string. In the else branch,
    // front() is evaluated only when the check fails, and then the list has an entry.
    if (*c.opens)
        EXPECT_EQ(opened, std::vector<std::string>{c.opens});
    else
        EXPECT_TRUE(opened.empty()) << "opened " << opened.front();
}

INSTANTIATE_TEST_SUITE_P(
    Splash, SplashShellOpen,
    // clang-format off
                         ::testing::Values(
                             OpenCase{"BareHost", "www.example.com", "http://www.example.com"},
                             OpenCase{"PaddedHost", "  www.example.com  ", "http://www.example.com"},
                             OpenCase{"HostWithPortAndPath", "www.example.com:8080/about", "http://www.example.com:8080/about"},
                             OpenCase{"Http", "http://www.example.com/about", "http://www.example.com/about"},
                             OpenCase{"HttpsInCapitals", "HTTPS://Example.COM", "https://example.com"},
                             OpenCase{"Empty", "", ""},
                             OpenCase{"Blank", "   ", ""},
                             OpenCase{"SchemeWithoutHost", "http://", ""},
                             OpenCase{"Ftp", "ftp://example.com", ""},
                             OpenCase{"FileUrl", "file:///etc/passwd", ""},
                             OpenCase{"FilePath", "/etc/passwd", ""},
                             OpenCase{"Mailto", "mailto:info@example.com", ""},
                             OpenCase{"JavaScript", "javascript:alert(1)", ""},
                             OpenCase{"ShellCommandAfterHost", "www.example.com; rm -rf ~", ""},
                             OpenCase{"ShellSubstitution", "$(reboot)", ""}),
    // clang-format on
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
