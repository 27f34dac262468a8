#include "ui/ControlTable.h"
#include "ui/FormBuilder.h"
#include "ui/MonitorPane.h"
#include "tests/ui/WindowFixture.h"

#include <QCheckBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>

#include <algorithm>
#include <iterator>

namespace {

QString name(const ControlDescriptor& d) { return QString::fromLatin1(d.name); }
QString text(const char* utf8) { return QString::fromUtf8(utf8); }

QStringList entries(std::span<const std::string_view> list)
{
    QStringList all;
    for (auto entry : list)
        all << QString::fromUtf8(entry.data(), static_cast<qsizetype>(entry.size()));
    return all;
}

// The lists that loading selects in: the first entry with no saved settings, one port found.
int selectedAfterFirstLoad(const ControlDescriptor& d)
{
    const QString n = name(d);
    return n == "ComboPort" || n == "Combt" || n == "StopBit" || n == "Parity" ? 0 : -1;
}

int colourDistance(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// The colour text in the area is drawn in: the pixel farthest from the background.
QColor inkColour(QWidget& widget, const QRect& area)
{
    const QImage image = widget.grab().toImage();
    const QColor background = widget.palette().color(QPalette::Window);
    QColor ink = background;
    const QRect within = area.intersected(image.rect());
    for (int y = within.top(); y <= within.bottom(); ++y) {
        for (int x = within.left(); x <= within.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (colourDistance(pixel, background) > colourDistance(ink, background))
                ink = pixel;
        }
    }
    return ink;
}

QRect groupBoxCaptionArea(CaptionGroupBox& box)
{
    QStyleOptionGroupBox option;
    option.initFrom(&box);
    option.text = box.title();
    option.subControls = QStyle::SC_GroupBoxLabel;
    option.textAlignment = box.alignment();
    return box.style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, &box);
}

class Layout : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        loadWindow();
        window->show();
    }
};

TEST_F(Layout, EveryControlIsBuiltFromItsDescriptor)
{
    for (const ControlDescriptor& d : frmMainControls()) {
        SCOPED_TRACE(d.name);
        auto* widget = window->findChild<QWidget*>(name(d));
        ASSERT_NE(widget, nullptr);

        EXPECT_EQ(widget->parentWidget()->objectName(), d.parent ? text(d.parent) : QString("frmMain"));
        EXPECT_EQ(widget->geometry(), QRect(d.rect.x / 15, d.rect.y / 15, d.rect.width / 15, d.rect.height / 15));
        EXPECT_EQ(widget->font().family(), "SimSun");
        EXPECT_DOUBLE_EQ(widget->font().pointSizeF(), d.pointSize);
        EXPECT_EQ(widget->font().bold(), bool(d.flags & Bold));
        EXPECT_EQ(widget->toolTip(), text(d.tooltip));
        EXPECT_EQ(widget->isHidden(), bool(d.flags & Hidden));

        const Qt::Alignment horizontal = (d.flags & Centred) ? Qt::AlignHCenter : Qt::AlignLeft;
        switch (d.kind) {
        case ControlKind::GroupBox: {
            auto* box = qobject_cast<CaptionGroupBox*>(widget);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->title(), text(d.text));
            EXPECT_EQ(box->captionColor(),
                      (d.flags & HighlightCaption) ? box->palette().color(QPalette::Highlight) : QColor());
            break;
        }
        case ControlKind::Label: {
            auto* label = qobject_cast<QLabel*>(widget);
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text(), text(d.text));
            EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask, horizontal);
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

TEST_F(Layout, TheWindowHasAFixedSizeAndNoMinimiseOrMaximiseButton)
{
    // The controls' area, with the status line below it.
    EXPECT_EQ(window->size(), QSize(713, 604 + 20));
    const QRect status = window->findChild<QWidget*>(QStringLiteral("lblStatus"))->geometry();
    EXPECT_GE(status.top(), 604);
    EXPECT_LE(status.bottom(), window->height() - 1);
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
        QWidget* parent = widget->parentWidget();

        EXPECT_TRUE(parent->rect().contains(widget->geometry())) << "beyond its parent's edge";
        QWidget* atMiddle = parent->childAt(widget->geometry().center());
        EXPECT_TRUE(atMiddle == widget || widget->isAncestorOf(atMiddle))
            << "covered by " << (atMiddle ? atMiddle->objectName().toStdString() : "nothing");
    }
}

// The text of every caption fits the room its control's style gives it, in a font that has the
// characters: the CJK fonts stand in for 宋体.
TEST_F(Layout, EveryCaptionFitsAndUsesAnInstalledCjkFont)
{
    const QStringList cjkFonts{"AR PL UMing CN", "Noto Serif CJK SC", "Noto Sans CJK SC", "WenQuanYi Zen Hei"};
    for (const ControlDescriptor& d : frmMainControls()) {
        if (d.flags & Hidden)
            continue;
        SCOPED_TRACE(d.name);
        auto* widget = window->findChild<QWidget*>(name(d));
        ASSERT_NE(widget, nullptr);
        const QString family = QFontInfo(widget->font()).family();
        EXPECT_TRUE(cjkFonts.contains(family)) << family.toStdString();

        const QFontMetrics metrics(widget->font());
        QStringList captions{text(d.text)};
        QRect room;
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            QStyleOptionButton option;
            option.initFrom(button);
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
        } else if (auto* box = qobject_cast<CaptionGroupBox*>(widget)) {
            room = groupBoxCaptionArea(*box);
        } else if (qobject_cast<QLabel*>(widget)) {
            room = widget->rect();
        } else {
            continue;
        }
        for (const QString& caption : captions) {
            if (caption.isEmpty())
                continue;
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
        const QColor expected = (d.flags & HighlightCaption) ? widget->palette().color(QPalette::Highlight)
                                : d.textColor.isValid()      ? d.textColor
                                                             : widget->palette().color(QPalette::WindowText);
        auto* box = qobject_cast<CaptionGroupBox*>(widget);
        const QColor ink = inkColour(*widget, box ? groupBoxCaptionArea(*box) : widget->rect());
        // Smoothed glyphs may not reach the pure colour: the nearest of the colours in use counts.
        const QColor inUse[] = {widget->palette().color(QPalette::Highlight),
                                widget->palette().color(QPalette::WindowText), QColor(0, 0, 255)};
        const QColor nearest = *std::min_element(std::begin(inUse), std::end(inUse),
                                                 [&](const QColor& a, const QColor& b) {
                                                     return colourDistance(ink, a) < colourDistance(ink, b);
                                                 });
        EXPECT_EQ(nearest, expected) << "drawn in " << ink.name().toStdString();
    }
}

} // namespace
