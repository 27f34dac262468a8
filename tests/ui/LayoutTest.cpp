/*
 * Builds the main window and compares its widgets with two sources: the descriptor table from
 * frmMainControls() and the rows of PlacedControls written out here. The descriptors say what the
 * builder was told, so they check that it carries settings over; the rows give expected places and
 * texts independently, so they also catch a wrong descriptor. Further tests measure captions
 * against the room the style gives them and grab the drawn widgets to find the colour of their
 * text. Each test runs on a window freshly loaded and shown by the Layout fixture, and widgets are
 * found by object name.
 */
#include "tests/ui/WindowFixture.h"
#include "ui/ControlTable.h"
#include "ui/FormBuilder.h"
#include "ui/MonitorPane.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>

#include <algorithm>
#include <iterator>

namespace {

// Names are read as Latin-1, but captions hold Chinese text and must go through fromUtf8, or they
// would compare as garbled characters.
QString name(const ControlDescriptor& d) { return QString::fromLatin1(d.name); }
QString text(const char* utf8) { return QString::fromUtf8(utf8); }

QStringList entries(std::span<const std::string_view> list)
{
    QStringList all;
    // A string_view need not end in a null character, so its size is passed along with the
    // pointer.
    for (auto entry : list)
        all << QString::fromUtf8(entry.data(), static_cast<qsizetype>(entry.size()));
    return all;
}

// The lists that loading selects in: the first entry with no saved settings, one port found.
int selectedAfterFirstLoad(const ControlDescriptor& d)
{
    // Index 0 is the first entry; -1 is what a QComboBox reports when nothing is selected.
    const QString n = name(d);
    return n == "ComboPort" || n == "Combt" || n == "StopBit" || n == "Parity" ? 0 : -1;
}

// The sum of the differences of the three channels, from 0 for equal colours to 765 between black
// and white. From (0, 0, 255) to (0, 0, 0) it is 255. Alpha is not counted.
int colourDistance(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// The colour text in the area is drawn in: the pixel farthest from the background.
QColor inkColour(QWidget& widget, const QRect& area)
{
    const QImage image = widget.grab().toImage();
    const QColor background = widget.palette().color(QPalette::Window);
    // Starting at the background means that an area with nothing drawn in it returns the
    // background colour itself, at distance 0.
    QColor ink = background;
    // Clipped to the image, since pixelColor must not be asked for a point outside it.
    const QRect within = area.intersected(image.rect());
    for (int y = within.top(); y <= within.bottom(); ++y) {
        for (int x = within.left(); x <= within.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // The comparison is strict, so among equally distant pixels the first one met, row by
            // row from the top, is kept.
            if (colourDistance(pixel, background) > colourDistance(ink, background))
                ink = pixel;
        }
    }
    return ink;
}

// Asks the widget's own style where it puts the title, in the box's coordinates. The option is
// filled by hand with the title and alignment, because initFrom copies just the general widget
// state such as palette, font metrics and rectangle. Both the fitting test and the colour test
// rely on this area.
QRect groupBoxCaptionArea(CaptionGroupBox& box)
{
    QStyleOptionGroupBox option;
    option.initFrom(&box);
    option.text = box.title();
    option.subControls = QStyle::SC_GroupBoxLabel;
    option.textAlignment = box.alignment();
    return box.style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, &box);
}

// Each test gets its own window, loaded before it is shown, so that the checks see the state after
// loading. Placement below inherits this for its parameterized rows.
class Layout : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        loadWindow();
        window->show();
    }
};

// The builder carries each descriptor's settings into its widget; where the controls sit and what they
// say is checked against rows written out below.
TEST_F(Layout, EveryControlIsBuiltFromItsDescriptor)
{
    // Walks the whole table, so a descriptor added to it is checked here without a new line in the
    // test. SCOPED_TRACE puts the control's name into each failure message of its round.
    for (const ControlDescriptor& d : frmMainControls()) {
        SCOPED_TRACE(d.name);
        auto* widget = window->findChild<QWidget*>(name(d));
        // An ASSERT leaves the test at once, which the lines below need because they dereference
        // the pointer. The same holds for the casts in the switch.
        ASSERT_NE(widget, nullptr);

        // A descriptor without a parent belongs directly to the form, whose object name is
        // frmMain.
        EXPECT_EQ(widget->parentWidget()->objectName(), d.parent ? text(d.parent) : QString("frmMain"));
        // This is the family asked for, not the one the system found for it; the substitute is
        // looked at in EveryCaptionFitsAndUsesAnInstalledCjkFont.
        EXPECT_EQ(widget->font().family(), "SimSun");
        EXPECT_DOUBLE_EQ(widget->font().pointSizeF(), d.pointSize);
        EXPECT_EQ(widget->font().bold(), bool(d.flags & Bold));
        EXPECT_EQ(widget->toolTip(), text(d.tooltip));
        // isHidden reports the control's own hidden state, whereas isVisible would also be false
        // for a control whose parent is hidden.
        EXPECT_EQ(widget->isHidden(), bool(d.flags & Hidden));

        const Qt::Alignment horizontal = (d.flags & Centred) ? Qt::AlignHCenter : Qt::AlignLeft;
        switch (d.kind) {
        case ControlKind::GroupBox: {
            auto* box = qobject_cast<CaptionGroupBox*>(widget);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->title(), text(d.text));
            // A default QColor is invalid and stands for a caption without a colour of its own.
            EXPECT_EQ(box->captionColor(),
                      (d.flags & HighlightCaption) ? box->palette().color(QPalette::Highlight) : QColor());
            break;
        }
        case ControlKind::Label: {
            auto* label = qobject_cast<QLabel*>(widget);
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text(), text(d.text));
            // The mask drops the vertical part of the alignment, which the descriptor flags used
            // here do not describe.
            EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask, horizontal);
            // A label without a valid textColor keeps the palette's colour, so there is nothing to
            // compare here; CaptionsAreDrawnInTheirColours covers it.
            if (d.textColor.isValid()) {
                EXPECT_EQ(label->palette().color(QPalette::WindowText), d.textColor);
            }
            break;
        }
        case ControlKind::Button: {
            auto* button = qobject_cast<QPushButton*>(widget);
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->text(), text(d.text));
            break;
        }
        case ControlKind::CheckBox: {
            auto* box = qobject_cast<QCheckBox*>(widget);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->text(), text(d.text));
            EXPECT_FALSE(box->isChecked());
            break;
        }
        case ControlKind::TextBox: {
            auto* box = qobject_cast<QLineEdit*>(widget);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->text(), text(d.text));
            EXPECT_EQ(box->alignment() & Qt::AlignHorizontal_Mask, horizontal);
            break;
        }
        case ControlKind::List: {
            auto* list = qobject_cast<QComboBox*>(widget);
            ASSERT_NE(list, nullptr);
            EXPECT_FALSE(list->isEditable());
            // The entries of ComboPort are the ports found on the machine, not a fixed list in its
            // descriptor, so just its selection is checked.
            if (name(d) != "ComboPort") {
                QStringList shown;
                for (int i = 0; i < list->count(); ++i)
                    shown << list->itemText(i);
                EXPECT_EQ(shown, entries(d.entries));
            }
            EXPECT_EQ(list->currentIndex(), selectedAfterFirstLoad(d));
            break;
        }
        case ControlKind::Monitor: {
            auto* monitor = qobject_cast<MonitorPane*>(widget);
            ASSERT_NE(monitor, nullptr);
            EXPECT_EQ(monitor->monitorText(), text(d.text));
            EXPECT_FALSE(monitor->isReadOnly());
            EXPECT_EQ(monitor->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
            break;
        }
        }
    }
}

// Where the layout puts a control, in twips relative to its parent, its font's size and the caption
// or initial text it shows; the window converts at 15 twips to the pixel.
struct PlacedControl {
    const char* name;
    const char* parent;
    int x, y, width, height;
    double pointSize;           // of its "宋体"; 0 where the layout names none
    // A null pointer and "" differ: an empty string means that the control has a text and that it
    // starts out empty, as for PT_T4.
    const char* text = nullptr; // none: a list, which has no caption
};
// GoogleTest calls this to print a parameter; without it a row would appear as a dump of its
// bytes.
void PrintTo(const PlacedControl& c, std::ostream* os) { *os << c.name; }

// clang-format off
const PlacedControl PlacedControls[] = {
    {"Label5", "frmMain", 225, 120, 10200, 615, 27.75, "MV48-T调试软件"},

    // Port panel.
    {"StopBits", "frmMain", 240, 840, 3810, 1095, 9, "通迅口"},
    {"ComboPort", "StopBits", 120, 240, 975, 300, 9},
    {"Combt", "StopBits", 1200, 240, 1215, 330, 10.5},
    {"Parity", "StopBits", 2520, 600, 1215, 330, 10.5},
    {"cmdClosePort", "StopBits", 480, 600, 555, 345, 9, "关闭"},
    {"cmdOpenPort", "StopBits", 1440, 585, 585, 345, 9, "打开"},
    {"Command1", "StopBits", 3840, 225, 1335, 735, 0, "自动查找"},

    // Channel selector and station address.
    {"Frame4", "frmMain", 4200, 1080, 1575, 810, 10.5, "通道选择"},
    {"CHx", "Frame4", 120, 360, 1215, 330, 10.5},
    {"Frame15", "frmMain", 5880, 1080, 975, 810, 10.5, "地址"},
    {"Slaveaddr", "Frame15", 105, 315, 735, 375, 0, "0"},

    // Communication and identity parameters.
    {"Command38", "frmMain", 6960, 1200, 1335, 615, 0, "重启模块"},
    {"Command12", "frmMain", 8520, 1320, 1335, 495, 9, "复位通信参数"},
    {"Frame11", "frmMain", 240, 2160, 3135, 810, 10.5, "ID"},
    {"Command29", "Frame11", 2025, 315, 855, 375, 0, "读取"},
    {"Frame5", "frmMain", 240, 3120, 3135, 855, 10.5, "站地址设置"},
    {"fhGPRSaddr", "Frame5", 1080, 360, 855, 375, 0, ""},
    {"Frame7", "frmMain", 240, 4080, 3135, 855, 10.5, "波特率"},
    {"Command6", "Frame7", 120, 360, 735, 375, 0, "设置"},
    {"bt", "Frame7", 960, 360, 1215, 330, 10.5},
    {"Frame23", "frmMain", 240, 6000, 3135, 885, 10.5, "校验"},
    {"Command55", "Frame23", 2280, 360, 735, 375, 0, "读取"},

    // Relay outputs.
    {"Frame21", "frmMain", 3600, 2160, 3375, 3135, 10.5, "继电器输出设置"},
    {"Command27", "Frame21", 120, 720, 975, 375, 10.5, "开"},
    {"Command8", "Frame21", 120, 1200, 1095, 375, 9, "设置模式"},
    {"DACch", "Frame21", 1320, 360, 1215, 330, 10.5},
    {"relay_mode", "Frame21", 1320, 1200, 975, 330, 10.5},
    {"Command47", "Frame21", 120, 1680, 1095, 375, 9, "设置输入源"},
    {"DACOUT_Type1", "Frame21", 1320, 1680, 975, 330, 10.5},
    {"ADCOUT1_H", "Frame21", 1560, 2160, 855, 375, 0, ""},
    {"Command52", "Frame21", 2520, 2640, 735, 375, 10.5, "读取"},

    // Channel configuration.
    {"Frame2", "frmMain", 3600, 5400, 3135, 915, 10.5, "通道使能"},
    {"Command14", "Frame2", 1920, 0, 1095, 285, 9, "set all CH"},
    {"Frame1", "frmMain", 7200, 5040, 3375, 855, 10.5, "偏移值"},
    {"TM_User_revise", "Frame1", 1200, 360, 855, 375, 0, ""},
    {"Frame12", "frmMain", 7200, 6000, 3375, 855, 10.5, "输入类型"},
    {"Command31", "Frame12", 120, 360, 735, 375, 0, "设置"},
    {"IN_Type", "Frame12", 960, 360, 1215, 330, 10.5},

    // Temperatures.
    {"Frame16", "frmMain", 3600, 6360, 2775, 765, 10.5, "设备温度"},
    {"Command37", "Frame16", 1800, 315, 855, 375, 0, "读取"},
    {"Frame20", "frmMain", 7200, 2160, 3375, 2775, 10.5, "四路实时温度"},
    {"temp_High", "Frame20", 2040, 0, 1215, 285, 12, "0.01度"},
    {"PT_T4", "Frame20", 120, 1800, 2055, 375, 0, ""},
    {"Command45", "Frame20", 960, 2280, 1335, 375, 10.5, "读取全部"},

    // Traffic monitor.
    {"txtMonitor", "frmMain", 240, 7320, 10050, 1605, 9, "本软件不支持43000波特率\r\n"},
    {"Command23", "frmMain", 9120, 7200, 825, 330, 0, "CLR"},
};
// clang-format on

// The caption or text a control shows; null for a control that has none.
QString shownText(const QWidget& widget)
{
    // The casts go by base class, so QGroupBox also takes in CaptionGroupBox, and QAbstractButton
    // both push buttons and check boxes. A type that matches none of them, such as a QComboBox,
    // falls through to the null string.
    if (const auto* box = qobject_cast<const QGroupBox*>(&widget))
        return box->title();
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget))
        return button->text();
    if (const auto* label = qobject_cast<const QLabel*>(&widget))
        return label->text();
    if (const auto* box = qobject_cast<const QLineEdit*>(&widget))
        return box->text();
    if (const auto* monitor = qobject_cast<const MonitorPane*>(&widget))
        return monitor->monitorText();
    return {};
}

// Joins the window fixture with one row of PlacedControls, so each row is a test of its own with a
// new window, and one misplaced control does not hide the others.
class Placement : public Layout, public ::testing::WithParamInterface<PlacedControl> {};

TEST_P(Placement, PutsTheControlInItsParentAtItsPlaceInItsFontWithItsText)
{
    const PlacedControl& c = GetParam();
    const auto* widget = window->findChild<QWidget*>(QString::fromLatin1(c.name));
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->parentWidget()->objectName(), QString::fromLatin1(c.parent));
    // Integer division turns twips into pixels: Label5 at 225, 120 with size 10200 by 615 must be
    // at 15, 8 with size 680 by 41.
    EXPECT_EQ(widget->geometry(), QRect(c.x / 15, c.y / 15, c.width / 15, c.height / 15));
    if (c.pointSize > 0) {
        EXPECT_DOUBLE_EQ(widget->font().pointSizeF(), c.pointSize);
    }
    // A row without a text expects a null string from shownText, which fails if the control turns
    // out to be of a type that has a caption.
    if (c.text)
        EXPECT_EQ(shownText(*widget), QString::fromUtf8(c.text));
    else
        EXPECT_TRUE(shownText(*widget).isNull());
}

// GoogleTest needs the generated names to be unique and made of letters, digits and underscores,
// so two rows may not name the same control.
INSTANTIATE_TEST_SUITE_P(Controls, Placement, ::testing::ValuesIn(PlacedControls),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(Layout, TheWindowHasAFixedSizeAndNoMinimiseOrMaximiseButton)
{
    // The controls' area, with the status line below it.
    EXPECT_EQ(window->size(), QSize(713, 604 + 20));
    // The controls take the rows 0 to 603 and the status line must lie in the 20 below.
    // QRect::bottom() is the last row inside the rectangle, so the limit is height() - 1, which is
    // 623.
    const QRect status = window->findChild<QWidget*>(QStringLiteral("lblStatus"))->geometry();
    EXPECT_GE(status.top(), 604);
    EXPECT_LE(status.bottom(), window->height() - 1);
    // Equal minimum and maximum sizes are what keeps the user from resizing the window.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_FALSE(window->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(window->windowIcon().isNull());
}

// Every visible control lies whole inside its window or group box, and nothing covers its middle.
TEST_F(Layout, EveryVisibleControlShowsWhole)
{
    for (const ControlDescriptor& d : frmMainControls()) {
        if (d.flags & Hidden)
            continue;
        SCOPED_TRACE(d.name);
        auto* widget = window->findChild<QWidget*>(name(d));
        ASSERT_NE(widget, nullptr);
        // geometry() is in the parent's coordinates, and so are rect() and childAt() when called
        // on the parent; that is why both checks go through it.
        QWidget* parent = widget->parentWidget();

        EXPECT_TRUE(parent->rect().contains(widget->geometry())) << "beyond its parent's edge";
        // childAt returns the topmost visible descendant at the point, or null. For a group box
        // this may be one of its own children, so a descendant of the control counts as the
        // control itself; a sibling lying over it does not.
        QWidget* atMiddle = parent->childAt(widget->geometry().center());
        EXPECT_TRUE(atMiddle == widget || widget->isAncestorOf(atMiddle))
            << "covered by " << (atMiddle ? atMiddle->objectName().toStdString() : "nothing");
    }
}

// The text of every caption fits the room its control's style gives it, in a font that has the
// characters: the CJK fonts stand in for 宋体.
TEST_F(Layout, EveryCaptionFitsAndUsesAnInstalledCjkFont)
{
#ifdef _WIN32
    // GTEST_SKIP returns from the test, so on Windows nothing below it runs.
    GTEST_SKIP() << "the CJK font names and their metrics are Linux's; Windows substitutes its own for SimSun";
#endif
    const QStringList cjkFonts{"AR PL UMing CN", "Noto Serif CJK SC", "Noto Sans CJK SC", "WenQuanYi Zen Hei"};
    for (const ControlDescriptor& d : frmMainControls()) {
        if (d.flags & Hidden)
            continue;
        SCOPED_TRACE(d.name);
        auto* widget = window->findChild<QWidget*>(name(d));
        ASSERT_NE(widget, nullptr);
        // QFontInfo names the font really used after matching, where widget->font() would still
        // say SimSun. If none of the listed fonts is installed, this fails instead of letting the
        // widths be measured in a font that lacks the characters.
        const QString family = QFontInfo(widget->font()).family();
        EXPECT_TRUE(cjkFonts.contains(family)) << family.toStdString();

        const QFontMetrics metrics(widget->font());
        // One caption for most kinds of control; a list replaces it with all its entries, since
        // any of them may be selected and has to fit.
        QStringList captions{text(d.text)};
        QRect room;
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            QStyleOptionButton option;
            option.initFrom(button);
            // The contents rectangle leaves out the button's frame, so it is smaller than the
            // widget. The branches below ask for the matching part of a check box, a list's field
            // and a group's title.
            room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
            QStyleOptionButton option;
            option.initFrom(box);
            room = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
        } else if (auto* list = qobject_cast<QComboBox*>(widget)) {
            QStyleOptionComboBox option;
            option.initFrom(list);
            room = list->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list);
            captions = entries(d.entries);
        } else if (auto* group = qobject_cast<CaptionGroupBox*>(widget)) {
            room = groupBoxCaptionArea(*group);
        } else if (qobject_cast<QLabel*>(widget)) {
            // A label is given its whole rectangle as room for the text.
            room = widget->rect();
        } else {
            // Text boxes and the monitor are left out: what they hold can be scrolled and is not a
            // caption.
            continue;
        }
        for (const QString& caption : captions) {
            if (caption.isEmpty())
                continue;
            // The width is the advance of the whole line, but the height is that of the inked
            // glyphs, not the font's line height. A caption therefore passes if its characters
            // fit, even where the line spacing would not.
            EXPECT_LE(metrics.horizontalAdvance(caption), room.width()) << caption.toStdString();
            EXPECT_LE(metrics.tightBoundingRect(caption).height(), room.height()) << caption.toStdString();
        }
    }
}

// Highlight captions in the palette's highlight colour, the title in blue, the rest in the text colour.
TEST_F(Layout, CaptionsAreDrawnInTheirColours)
{
    for (const ControlDescriptor& d : frmMainControls()) {
        if (d.kind != ControlKind::GroupBox && d.kind != ControlKind::Label)
            continue;
        SCOPED_TRACE(d.name);
        auto* widget = window->findChild<QWidget*>(name(d));
        ASSERT_NE(widget, nullptr);
        // The order decides: a highlight flag wins over a textColor, and the palette's text colour
        // applies when neither is given. Each result has to be among the colours in inUse below,
        // or the comparison could not succeed.
        const QColor expected = (d.flags & HighlightCaption) ? widget->palette().color(QPalette::Highlight)
                              : d.textColor.isValid()        ? d.textColor
                                                             : widget->palette().color(QPalette::WindowText);
        // Null for a label, whose whole rectangle is then searched. For a group box the search
        // stays in the title area, as the frame and the children would add colours of their own.
        auto* box = qobject_cast<CaptionGroupBox*>(widget);
        const QColor ink = inkColour(*widget, box ? groupBoxCaptionArea(*box) : widget->rect());
        // Smoothed glyphs may not reach the pure colour: the nearest of the colours in use counts.
        const QColor inUse[] = {widget->palette().color(QPalette::Highlight),
                                widget->palette().color(QPalette::WindowText), QColor(0, 0, 255)};
        // Picks the colour with the smallest distance to the ink. An ink of (40, 40, 255) is 80
        // away from (0, 0, 255) but 335 from black, so it counts as blue. On a tie min_element
        // keeps the earlier one.
        const QColor nearest = *std::min_element(
            std::begin(inUse), std::end(inUse),
            [&](const QColor& a, const QColor& b) { return colourDistance(ink, a) < colourDistance(ink, b); });
        EXPECT_EQ(nearest, expected) << "drawn in " << ink.name().toStdString();
    }
}

} // namespace
