#pragma once

#include <QColor>

#include <span>
#include <string_view>
#include <vector>

// Positions and sizes in twips (1/1440 inch), relative to the window's client area or to the
// group box that holds the control; the top of a group box includes its caption.
struct TwipsRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

enum class ControlKind { GroupBox, Label, Button, CheckBox, TextBox, List, Monitor };

enum ControlFlag : unsigned {
    NoFlags = 0,
    Centred = 1 << 0,          // text centred in its box or label
    HighlightCaption = 1 << 1, // group-box caption in the palette's highlight colour
    Hidden = 1 << 2,
    Bold = 1 << 3,
};

// One control of a window. Every control uses the font "宋体" at pointSize.
struct ControlDescriptor {
    const char* name;
    ControlKind kind;
    const char* parent = nullptr; // the group box that holds it; none: the window
    TwipsRect rect;
    const char* text = ""; // caption, or the initial text of a box
    double pointSize = 10.5;
    const char* tooltip = "";
    unsigned flags = NoFlags;
    std::span<const std::string_view> entries = {}; // a list's entries, from position 0; UTF-8
    QColor textColor = {};                          // invalid: the palette's
};

// The main window: client area, window font, and every control. A group box comes before the
// controls it holds; of two overlapping siblings the later one lies on top.
// The layout gives the outer size of a framed window; taken as the client area here, it
// holds every control whole, with the margins the layout keeps on the left and at the top.
inline constexpr TwipsRect frmMainClientArea{0, 0, 10695, 9060};
inline constexpr double frmMainFontPointSize = 14.25;
const std::vector<ControlDescriptor>& frmMainControls();
