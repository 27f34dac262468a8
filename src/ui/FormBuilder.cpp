/*
 * Turns a control table into live widgets. For each row BuildControls finds the parent, has
 * createControl make the widget, then sets its name, font, geometry and appearance. The name comes
 * first in importance: later rows find their group box by it. Lists share one CompactListStyle,
 * and fitArrow runs last because it measures the final font and width.
 */
#include "ui/FormBuilder.h"

#include "ui/MonitorPane.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleOptionGroupBox>
#include <QStylePainter>

#include <algorithm>
#include <cmath>

// Rounds to the nearest pixel, where integer division would cut the fraction off.
int TwipsToPixels(int twips) { return static_cast<int>(std::lround(twips / static_cast<double>(TwipsPerPixel))); }

QRect TwipsToPixels(const TwipsRect& rect)
{
    // Position and size are rounded separately, so a right or bottom edge can differ by a pixel
    // from the rounded sum in twips.
    return {TwipsToPixels(rect.x), TwipsToPixels(rect.y), TwipsToPixels(rect.width), TwipsToPixels(rect.height)};
}

void CaptionGroupBox::setCaptionColor(const QColor& color)
{
    m_captionColor = color;
    update();
}

void CaptionGroupBox::paintEvent(QPaintEvent* event)
{
    // Until a valid colour is set, the box is painted just as a plain QGroupBox.
    if (!m_captionColor.isValid()) {
        QGroupBox::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    // Styles differ in which they use for the caption: the text colour or the window-text role.
    option.textColor = m_captionColor;
    option.palette.setColor(QPalette::WindowText, m_captionColor);
    painter.drawComplexControl(QStyle::CC_GroupBox, option);
}

namespace {

// Drop-down lists with a narrow arrow: the lists are narrow, and their entries need the room. A
// list too narrow even so for its widest entry (four characters of 10.5 pt in 65 pixels) gives
// its text the whole room but one pixel left of an arrow narrowed as far as it must, down to
// MinArrowWidth.
class CompactListStyle final : public QProxyStyle {
public:
    static constexpr int ArrowWidth = 12;
    static constexpr int MinArrowWidth = 8;
    static constexpr const char* TightArrowProperty = "tightArrowWidth";

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                         const QWidget* widget) const override
    {
        if (control == CC_ComboBox) {
            const QRect r = option->rect;
            const QVariant tight = widget ? widget->property(TightArrowProperty) : QVariant();
            // The property set by fitArrow marks a tight list. At 65 pixels wide, the usual arrow
            // leaves the text 65 - 12 - 3 - 1 = 49 pixels; a tight arrow of 8 leaves 65 - 8 - 1 =
            // 56.
            const int arrow = tight.isValid() ? tight.toInt() : ArrowWidth;
            const int margin = tight.isValid() ? 1 : 3;
            if (subControl == SC_ComboBoxArrow)
                return visualRect(option->direction, r, QRect(r.right() - arrow + 1, r.top(), arrow, r.height()));
            if (subControl == SC_ComboBoxEditField)
                return visualRect(option->direction, r,
                                  QRect(r.left() + margin, r.top() + 2,
                                        r.width() - arrow - margin - (tight.isValid() ? 0 : 1), r.height() - 4));
        }
        return QProxyStyle::subControlRect(control, option, subControl, widget);
    }

    // The arrow's width for a list whose widest entry does not fit beside the usual arrow.
    static void fitArrow(QComboBox& list)
    {
        int widest = 0;
        for (int i = 0; i < list.count(); ++i)
            widest = std::max(widest, list.fontMetrics().horizontalAdvance(list.itemText(i)));
        // The 4 is the margin of 3 plus the 1 that subControlRect takes off a list that is not
        // tight, so both must change together. In a list of 65 pixels, a widest entry of 56 gives
        // an arrow of 8 and just fits; a wider one is still cut short.
        if (widest > list.width() - ArrowWidth - 4)
            list.setProperty(TightArrowProperty, std::max(MinArrowWidth, list.width() - 1 - widest));
    }
};

QStyle* listStyle()
{
    // QWidget::setStyle takes no ownership, so the application object owns the shared style. The
    // first call needs that object to exist already.
    static QStyle* const style = [] {
        auto* compact = new CompactListStyle;
        compact->setParent(QCoreApplication::instance());
        return compact;
    }();
    return style;
}

QString text(const char* utf8) { return QString::fromUtf8(utf8); }

QWidget* createControl(const ControlDescriptor& d, QWidget* parent)
{
    const Qt::Alignment alignment = (d.flags & Centred) ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter;
    switch (d.kind) {
    case ControlKind::GroupBox: {
        auto* box = new CaptionGroupBox(text(d.text), parent);
        // The highlight colour is read once, here; a later palette change does not alter the
        // caption.
        if (d.flags & HighlightCaption)
            box->setCaptionColor(box->palette().color(QPalette::Highlight));
        return box;
    }
    case ControlKind::Label: {
        auto* label = new QLabel(text(d.text), parent);
        label->setAlignment(alignment);
        return label;
    }
    case ControlKind::Button: return new QPushButton(text(d.text), parent);
    case ControlKind::CheckBox: return new QCheckBox(text(d.text), parent);
    case ControlKind::TextBox: {
        auto* box = new QLineEdit(text(d.text), parent);
        box->setAlignment(alignment);
        return box;
    }
    case ControlKind::List: {
        // Pick only: not editable. No entry is selected until someone selects one.
        auto* list = new QComboBox(parent);
        list->setStyle(listStyle());
        for (const auto& entry : d.entries)
            list->addItem(QString::fromUtf8(entry.data(), static_cast<qsizetype>(entry.size())));
        // Adding the first item to an empty QComboBox selects it, so the selection is cleared
        // after the entries are in.
        list->setCurrentIndex(-1);
        return list;
    }
    case ControlKind::Monitor: {
        auto* monitor = new MonitorPane(parent);
        monitor->setMonitorText(text(d.text));
        return monitor;
    }
    }
    // BuildControls uses the result at once, so a new ControlKind needs its own case above.
    return nullptr;
}

} // namespace

void BuildControls(QWidget& form, const std::vector<ControlDescriptor>& table)
{
    for (const auto& d : table) {
        QWidget* parent = &form;
        if (d.parent)
            parent = form.findChild<QWidget*>(QString::fromLatin1(d.parent));
        // The check acts in debug builds; a misspelt parent name trips it as well as a wrong row
        // order.
        Q_ASSERT_X(parent, d.name, "a control's group box comes before it in the table");

        QWidget* control = createControl(d, parent);
        control->setObjectName(QString::fromLatin1(d.name));
        control->setFont(SongTiFont(d.pointSize, d.flags & Bold));
        control->setGeometry(TwipsToPixels(d.rect));
        if (*d.tooltip)
            control->setToolTip(text(d.tooltip));
        if (d.textColor.isValid()) {
            QPalette palette = control->palette();
            palette.setColor(QPalette::WindowText, d.textColor);
            control->setPalette(palette);
        }
        // An explicit hide keeps the control hidden when the form is shown, while its siblings
        // appear with the form.
        if (d.flags & Hidden)
            control->hide();
        if (auto* list = qobject_cast<QComboBox*>(control)) {
            // The drop-down shows its entries whole where the closed list is narrower.
            QAbstractItemView* view = list->view();
            view->setMinimumWidth(view->sizeHintForColumn(0) + 2 * view->frameWidth());
            CompactListStyle::fitArrow(*list);
        }
    }
}
