#pragma once

#include "ui/ControlTable.h"
#include "ui/Fonts.h"

#include <QColor>
#include <QFont>
#include <QGroupBox>
#include <QRect>

class QWidget;

// Twips to device-independent pixels at a fixed 15 twips each; Qt's scaling does the rest.
inline constexpr int TwipsPerPixel = 15;
int TwipsToPixels(int twips);
QRect TwipsToPixels(const TwipsRect& rect);

// A group box whose caption may have a colour of its own; its contents keep the palette's colours.
class CaptionGroupBox final : public QGroupBox {
    Q_OBJECT

public:
    using QGroupBox::QGroupBox;

    void setCaptionColor(const QColor& color);
    QColor captionColor() const { return m_captionColor; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_captionColor;
};

// Creates every control of the table inside form, in table order, with its name as objectName.
void BuildControls(QWidget& form, const std::vector<ControlDescriptor>& table);
