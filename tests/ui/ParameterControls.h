#pragma once

#include "device/ControlUpdate.h"
#include "device/Requests.h"
#include "ui/frmMain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMap>
#include <QSettings>

#include <ostream>
#include <vector>

// The parameter controls of the main window, set as a user sets them and read back as shown.

// Sets every control a parameter button reads to the given values (lists by position, boxes by
// text, the check box), and the module's restart and reset codes in the settings.
inline void SetControls(frmMain& window, QSettings& settings, const Device::ControlValues& v)
{
    const auto text = [&](const char* name, const std::string& value) {
        window.control<QLineEdit>(QString::fromLatin1(name))->setText(QString::fromStdString(value));
    };
    const auto select = [&](const char* name, int position) {
        window.control<QComboBox>(QString::fromLatin1(name))->setCurrentIndex(position);
    };
    text("Slaveaddr", v.Slaveaddr);
    select("CHx", v.CHx);
    select("DACch", v.DACch);
    select("bt", v.bt);
    select("usart_stop", v.usart_stop);
    select("usart_PS", v.usart_PS);
    select("IN_Type", v.IN_Type);
    select("CH_EN", v.CH_EN);
    select("relay_mode", v.relay_mode);
    select("DACOUT_Type1", v.DACOUT_Type1);
    window.control<QCheckBox>(QStringLiteral("temp_High"))->setChecked(v.temp_High);
    text("fhGPRSaddr", v.fhGPRSaddr);
    text("TM_User_revise", v.TM_User_revise);
    text("ADCOUT1_H", v.ADCOUT1_H);
    text("ADCOUT1_L", v.ADCOUT1_L);
    settings.setValue(QStringLiteral("Module/RestartCode"), QString::number(v.restartCode));
    settings.setValue(QStringLiteral("Module/ResetCode"), QString::number(v.resetCode));
}

inline const QString NoSelectionShown = QStringLiteral("(no selection)");

// What every box and list of the window shows, by objectName: a box's text, a list's entry.
inline QMap<QString, QString> ControlStates(const frmMain& window)
{
    QMap<QString, QString> states;
    for (const QLineEdit* box : window.findChildren<QLineEdit*>())
        states[box->objectName()] = box->text();
    for (const QComboBox* list : window.findChildren<QComboBox*>())
        states[list->objectName()] = list->currentIndex() < 0 ? NoSelectionShown : list->currentText();
    return states;
}

// The states with the targets of a press emptied: a box's new text, a list without selection.
inline QMap<QString, QString> WithEmptied(QMap<QString, QString> states,
                                          const std::vector<Device::ControlUpdate>& emptied)
{
    for (const auto& target : emptied)
        states[QString::fromStdString(target.control)] = target.action == Device::ControlUpdate::Action::Select
                                                           ? NoSelectionShown
                                                           : QString::fromStdString(target.text);
    return states;
}

// Failure messages list the controls as name="state".
inline void PrintTo(const QMap<QString, QString>& states, std::ostream* os)
{
    for (auto it = states.begin(); it != states.end(); ++it)
        *os << it.key().toStdString() << "=\"" << it.value().toStdString() << "\" ";
}

// Gives the targets something to lose: a box a text, a list its first entry.
inline void FillTargets(frmMain& window, const std::vector<Device::ControlUpdate>& targets)
{
    for (const auto& target : targets) {
        const QString name = QString::fromStdString(target.control);
        if (auto* box = window.control<QLineEdit>(name))
            box->setText(QStringLiteral("stale"));
        else if (auto* list = window.control<QComboBox>(name))
            list->setCurrentIndex(0);
    }
}
