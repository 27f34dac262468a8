#pragma once

#include <string>
#include <utility>

namespace Device {

// One change the window makes to a control named by its objectName: a box's text, a list's selected
// position (-1: no selection), or a modal message box with an OK button.
struct ControlUpdate {
    enum class Action { SetText, Select, ShowMessage };

    Action action = Action::SetText;
    std::string control; // objectName; empty for ShowMessage
    std::string text;    // SetText and ShowMessage
    int position = -1;   // Select

    static ControlUpdate setText(std::string control, std::string text)
    {
        return {Action::SetText, std::move(control), std::move(text), -1};
    }
    static ControlUpdate select(std::string control, int position)
    {
        return {Action::Select, std::move(control), {}, position};
    }
    static ControlUpdate noSelection(std::string control) { return select(std::move(control), -1); }
    static ControlUpdate message(std::string text) { return {Action::ShowMessage, {}, std::move(text), -1}; }

    bool operator==(const ControlUpdate&) const = default;
};

} // namespace Device
