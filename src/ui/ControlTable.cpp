/*
 * Describes the main window as data: one constant table whose rows give each control's kind,
 * place, wording and font size and, for a list, its entries. BuildControls walks such a table from
 * the first row to the last, makes one widget per row and finds a parent by name among the widgets
 * already made. Row order therefore decides both whether a parent is found and which overlapping
 * sibling lies on top. The PC-side entries live here and the module-side ones in the Device
 * arrays; rows refer to either through spans. SavedSettings stores the PC rate as a list position,
 * so inserting a rate would shift saved choices: 5 means "9600".
 */
#include "ui/ControlTable.h"

#include "device/DeviceLists.h"

namespace {

using K = ControlKind;

// PC-side line settings of the port panel. The module's own lists come with its register map.
constexpr std::string_view PcBaudRates[] = {"300",   "600",   "1200",  "2400",  "4800",  "9600",
                                            "19200", "38400", "43000", "56000", "57600", "115200"};
// Stop bits the PC side offers: position 0 is "1" and position 1 is "2". The tooltip of the
// "StopBit" list tells the user that 1.5 is not available on the PC, which is why there is no
// entry between them. The module's own choices come from Device::usart_stop, so a position in one
// list need not mean the same in the other. The table row keeps a span onto this array and copies
// no text, so the array has to live as long as the table; at namespace scope it lasts for the
// whole run.
constexpr std::string_view PcStopBits[] = {"1", "2"};
// Parities the PC side offers, by position: 0 "None", 1 "Odd", 2 "Even". Reordering them changes
// what each position stands for, so code that works with positions would have to change with them.
// The module's choices are separate, in Device::usart_PS. BuildControls copies the entries into
// the drop-down as UTF-8 text and then clears the selection, so the list starts at position -1,
// not at "None". Unlike the port and the PC rate, neither parity nor stop bits has a saved
// position in SavedSettings.
constexpr std::string_view PcParities[] = {"None", "Odd", "Even"};

// Colour of the title label, copied into its row when the table is built. Because it is a valid
// colour, BuildControls writes it to the WindowText role of the label's palette; a row that leaves
// textColor out holds an invalid QColor and keeps the palette's colour. WindowText is the role a
// QLabel draws its text with, while a push button normally uses ButtonText, so giving textColor to
// a button row would not be expected to colour its caption. A group box caption takes its colour
// from the HighlightCaption flag instead.
const QColor TitleBlue(0, 0, 255);

} // namespace

// Builds the table on the first call and returns the same constant one afterwards. Designated
// initialisers must follow the member order of ControlDescriptor; a member left out takes its
// default, such as 10.5 pt. A parent must match its box's name exactly: "StopBits" is the box,
// "StopBit" a list inside it. Child positions count from the box: "Combt" at x 1200 in a box at
// 240 stands 1440 twips from the window's left edge. A child at y 0, such as "Command14", sits on
// the caption line. The rightmost boxes end at 10575, within the client width of 10695.
const std::vector<ControlDescriptor>& frmMainControls()
{
    // clang-format off
    static const std::vector<ControlDescriptor> table{
        {.name = "Label5", .kind = K::Label, .rect = {225, 120, 10200, 615}, .text = "MV48-T调试软件",
         .pointSize = 27.75, .flags = Centred | Bold, .textColor = TitleBlue},

        // Port panel.
        {.name = "StopBits", .kind = K::GroupBox, .rect = {240, 840, 3810, 1095}, .text = "通迅口", .pointSize = 9},
        {.name = "ComboPort", .kind = K::List, .parent = "StopBits", .rect = {120, 240, 975, 300}, .pointSize = 9},
        {.name = "Combt", .kind = K::List, .parent = "StopBits", .rect = {1200, 240, 1215, 330},
         .tooltip = "不支持43000", .entries = PcBaudRates},
        {.name = "StopBit", .kind = K::List, .parent = "StopBits", .rect = {2520, 240, 1215, 330},
         .tooltip = "PC端不支持1.5位", .entries = PcStopBits},
        {.name = "Parity", .kind = K::List, .parent = "StopBits", .rect = {2520, 600, 1215, 330},
         .tooltip = "PC端不支持43000", .entries = PcParities},
        {.name = "cmdClosePort", .kind = K::Button, .parent = "StopBits", .rect = {480, 600, 555, 345},
         .text = "关闭", .pointSize = 9},
        {.name = "cmdOpenPort", .kind = K::Button, .parent = "StopBits", .rect = {1440, 585, 585, 345},
         .text = "打开", .pointSize = 9},
        {.name = "Command1", .kind = K::Button, .parent = "StopBits", .rect = {3840, 225, 1335, 735},
         .text = "自动查找", .tooltip = "请先关闭串口", .flags = Hidden},

        // Channel selector and station address.
        {.name = "Frame4", .kind = K::GroupBox, .rect = {4200, 1080, 1575, 810}, .text = "通道选择",
         .flags = HighlightCaption},
        {.name = "CHx", .kind = K::List, .parent = "Frame4", .rect = {120, 360, 1215, 330},
         .entries = Device::CHx},
        {.name = "Frame15", .kind = K::GroupBox, .rect = {5880, 1080, 975, 810}, .text = "地址"},
        {.name = "Slaveaddr", .kind = K::TextBox, .parent = "Frame15", .rect = {105, 315, 735, 375}, .text = "0",
         .tooltip = "需要配置的设备的站地址", .flags = Centred},

        // Module commands.
        {.name = "Command38", .kind = K::Button, .rect = {6960, 1200, 1335, 615}, .text = "重启模块",
         .tooltip = "远程重启模块"},
        {.name = "Command12", .kind = K::Button, .rect = {8520, 1320, 1335, 495}, .text = "复位通信参数",
         .pointSize = 9,
         .tooltip = "在模块上电2秒内发送指令可进行波特率，校验，停止位，站地址复位成9600，8 N 1 1"},

        // Communication and identity parameters.
        {.name = "Frame11", .kind = K::GroupBox, .rect = {240, 2160, 3135, 810}, .text = "ID"},
        {.name = "random_ID", .kind = K::TextBox, .parent = "Frame11", .rect = {105, 315, 1695, 375},
         .tooltip = "硬件随机编号", .flags = Centred},
        {.name = "Command29", .kind = K::Button, .parent = "Frame11", .rect = {2025, 315, 855, 375}, .text = "读取"},

        {.name = "Frame5", .kind = K::GroupBox, .rect = {240, 3120, 3135, 855}, .text = "站地址设置"},
        {.name = "Command21", .kind = K::Button, .parent = "Frame5", .rect = {120, 360, 855, 375}, .text = "设置"},
        {.name = "fhGPRSaddr", .kind = K::TextBox, .parent = "Frame5", .rect = {1080, 360, 855, 375},
         .tooltip = "1~254", .flags = Centred},
        {.name = "Command20", .kind = K::Button, .parent = "Frame5", .rect = {2160, 360, 855, 375}, .text = "读取"},

        {.name = "Frame7", .kind = K::GroupBox, .rect = {240, 4080, 3135, 855}, .text = "波特率"},
        {.name = "Command6", .kind = K::Button, .parent = "Frame7", .rect = {120, 360, 735, 375}, .text = "设置"},
        {.name = "bt", .kind = K::List, .parent = "Frame7", .rect = {960, 360, 1215, 330},
         .tooltip = "PC端不支持43000 56000", .entries = Device::bt},
        {.name = "Command7", .kind = K::Button, .parent = "Frame7", .rect = {2280, 360, 735, 375}, .text = "读取"},

        {.name = "Frame24", .kind = K::GroupBox, .rect = {240, 5040, 3135, 855}, .text = "停止位"},
        {.name = "Command64", .kind = K::Button, .parent = "Frame24", .rect = {120, 360, 735, 375}, .text = "设置"},
        {.name = "usart_stop", .kind = K::List, .parent = "Frame24", .rect = {960, 360, 1215, 330},
         .tooltip = "PC端不支持1.5，可使用2.0停止位测试", .entries = Device::usart_stop},
        {.name = "Command65", .kind = K::Button, .parent = "Frame24", .rect = {2280, 360, 735, 375}, .text = "读取"},

        {.name = "Frame23", .kind = K::GroupBox, .rect = {240, 6000, 3135, 885}, .text = "校验"},
        {.name = "Command60", .kind = K::Button, .parent = "Frame23", .rect = {120, 360, 735, 375}, .text = "设置"},
        {.name = "usart_PS", .kind = K::List, .parent = "Frame23", .rect = {960, 360, 1215, 330},
         .entries = Device::usart_PS},
        {.name = "Command55", .kind = K::Button, .parent = "Frame23", .rect = {2280, 360, 735, 375}, .text = "读取"},

        // Relay outputs. The two narrow lists take the 9 pt of the buttons in their rows, at which
        // their entries fit.
        {.name = "Frame21", .kind = K::GroupBox, .rect = {3600, 2160, 3375, 3135}, .text = "继电器输出设置"},
        {.name = "lblDACch", .kind = K::Label, .parent = "Frame21", .rect = {240, 360, 1095, 255}, .text = "通道选择"},
        {.name = "DACch", .kind = K::List, .parent = "Frame21", .rect = {1320, 360, 1215, 330},
         .entries = Device::DACch},
        {.name = "Command27", .kind = K::Button, .parent = "Frame21", .rect = {120, 720, 975, 375}, .text = "开",
         .tooltip = "手动开继电器"},
        {.name = "Command28", .kind = K::Button, .parent = "Frame21", .rect = {2400, 720, 855, 375}, .text = "关",
         .tooltip = "手动关继电器"},
        {.name = "Command8", .kind = K::Button, .parent = "Frame21", .rect = {120, 1200, 1095, 375},
         .text = "设置模式", .pointSize = 9},
        {.name = "relay_mode", .kind = K::List, .parent = "Frame21", .rect = {1320, 1200, 975, 330},
         .entries = Device::relay_mode},
        {.name = "Command9", .kind = K::Button, .parent = "Frame21", .rect = {2400, 1200, 855, 375}, .text = "读取"},
        {.name = "Command47", .kind = K::Button, .parent = "Frame21", .rect = {120, 1680, 1095, 375},
         .text = "设置输入源", .pointSize = 9},
        {.name = "DACOUT_Type1", .kind = K::List, .parent = "Frame21", .rect = {1320, 1680, 975, 330},
         .entries = Device::DACOUT_Type1},
        {.name = "Command46", .kind = K::Button, .parent = "Frame21", .rect = {2400, 1680, 855, 375}, .text = "读取"},
        {.name = "Command51", .kind = K::Button, .parent = "Frame21", .rect = {120, 2160, 1335, 375},
         .text = "上限设置"},
        {.name = "ADCOUT1_H", .kind = K::TextBox, .parent = "Frame21", .rect = {1560, 2160, 855, 375},
         .tooltip = "-3276.8~3276.7", .flags = Centred},
        {.name = "Command50", .kind = K::Button, .parent = "Frame21", .rect = {2520, 2160, 735, 375}, .text = "读取"},
        {.name = "Command53", .kind = K::Button, .parent = "Frame21", .rect = {120, 2640, 1335, 375},
         .text = "下限设置"},
        {.name = "ADCOUT1_L", .kind = K::TextBox, .parent = "Frame21", .rect = {1560, 2640, 855, 375},
         .tooltip = "-3276.8~3276.7", .flags = Centred},
        {.name = "Command52", .kind = K::Button, .parent = "Frame21", .rect = {2520, 2640, 735, 375}, .text = "读取"},

        // Channel configuration.
        {.name = "Frame2", .kind = K::GroupBox, .rect = {3600, 5400, 3135, 915}, .text = "通道使能",
         .flags = HighlightCaption},
        {.name = "Command16", .kind = K::Button, .parent = "Frame2", .rect = {120, 360, 735, 375}, .text = "设置"},
        {.name = "CH_EN", .kind = K::List, .parent = "Frame2", .rect = {960, 360, 1215, 330},
         .entries = Device::CH_EN},
        {.name = "Command15", .kind = K::Button, .parent = "Frame2", .rect = {2280, 360, 735, 375}, .text = "读取"},
        {.name = "Command14", .kind = K::Button, .parent = "Frame2", .rect = {1920, 0, 1095, 285},
         .text = "set all CH", .pointSize = 9, .tooltip = "一键设置所有通道"},

        // Temperatures.
        {.name = "Frame16", .kind = K::GroupBox, .rect = {3600, 6360, 2775, 765}, .text = "设备温度"},
        {.name = "device_Temp", .kind = K::TextBox, .parent = "Frame16", .rect = {105, 315, 1575, 375},
         .tooltip = "热电偶的冷端温度", .flags = Centred},
        {.name = "Command37", .kind = K::Button, .parent = "Frame16", .rect = {1800, 315, 855, 375}, .text = "读取"},

        {.name = "Frame20", .kind = K::GroupBox, .rect = {7200, 2160, 3375, 2775}, .text = "四路实时温度"},
        {.name = "temp_High", .kind = K::CheckBox, .parent = "Frame20", .rect = {2040, 0, 1215, 285},
         .text = "0.01度", .pointSize = 12},
        {.name = "PT_T1", .kind = K::TextBox, .parent = "Frame20", .rect = {120, 360, 2055, 375},
         .tooltip = "实时温度", .flags = Centred},
        {.name = "Command41", .kind = K::Button, .parent = "Frame20", .rect = {2280, 360, 975, 375},
         .text = "CH1读取"},
        {.name = "PT_T2", .kind = K::TextBox, .parent = "Frame20", .rect = {120, 840, 2055, 375},
         .tooltip = "实时温度", .flags = Centred},
        {.name = "Command43", .kind = K::Button, .parent = "Frame20", .rect = {2280, 840, 975, 375},
         .text = "CH2读取"},
        {.name = "PT_T3", .kind = K::TextBox, .parent = "Frame20", .rect = {120, 1320, 2055, 375},
         .tooltip = "实时温度", .flags = Centred},
        {.name = "Command2", .kind = K::Button, .parent = "Frame20", .rect = {2280, 1320, 975, 375},
         .text = "CH3读取"},
        {.name = "PT_T4", .kind = K::TextBox, .parent = "Frame20", .rect = {120, 1800, 2055, 375},
         .tooltip = "实时温度", .flags = Centred},
        {.name = "Command3", .kind = K::Button, .parent = "Frame20", .rect = {2280, 1800, 975, 375},
         .text = "CH4读取"},
        {.name = "Command45", .kind = K::Button, .parent = "Frame20", .rect = {960, 2280, 1335, 375},
         .text = "读取全部"},

        {.name = "Frame1", .kind = K::GroupBox, .rect = {7200, 5040, 3375, 855}, .text = "偏移值",
         .flags = HighlightCaption},
        {.name = "Command10", .kind = K::Button, .parent = "Frame1", .rect = {120, 360, 735, 375}, .text = "设置"},
        {.name = "TM_User_revise", .kind = K::TextBox, .parent = "Frame1", .rect = {1200, 360, 855, 375},
         .tooltip = "-12.8~12.7", .flags = Centred},
        {.name = "Command11", .kind = K::Button, .parent = "Frame1", .rect = {2400, 360, 735, 375}, .text = "读取"},
        {.name = "Command13", .kind = K::Button, .parent = "Frame1", .rect = {2160, 0, 1095, 285},
         .text = "set all CH", .pointSize = 9, .tooltip = "一键设置所有通道"},

        {.name = "Frame12", .kind = K::GroupBox, .rect = {7200, 6000, 3375, 855}, .text = "输入类型",
         .flags = HighlightCaption},
        {.name = "Command31", .kind = K::Button, .parent = "Frame12", .rect = {120, 360, 735, 375}, .text = "设置"},
        {.name = "IN_Type", .kind = K::List, .parent = "Frame12", .rect = {960, 360, 1215, 330},
         .entries = Device::IN_Type},
        {.name = "Command30", .kind = K::Button, .parent = "Frame12", .rect = {2280, 360, 735, 375}, .text = "读取"},
        {.name = "Command17", .kind = K::Button, .parent = "Frame12", .rect = {2160, 0, 1095, 285},
         .text = "set all CH", .pointSize = 9, .tooltip = "一键设置所有通道"},

        // Traffic monitor; its clear button overlaps the pane's top edge and lies above it.
        {.name = "txtMonitor", .kind = K::Monitor, .rect = {240, 7320, 10050, 1605},
         .text = "本软件不支持43000波特率\r\n", .pointSize = 9},
        {.name = "Command23", .kind = K::Button, .rect = {9120, 7200, 825, 330}, .text = "CLR"},
    };
    // clang-format on
    return table;
}
