#pragma once

#include <QObject>
#include <QString>

class QLabel;

// The line under the window's controls. It holds two things and shows the newer: the state of the
// port and the line (opened, closed, why it failed, what went wrong on the line, or that replies
// come), and a note on what the user did last (a request to station 00, a refusal by the module, a
// file saved). A note lasts until the user's next action; a problem of the line, until a reply
// shows that the line works again, or the port changes. Before both stands an alert, a failure
// the user must not miss (the traffic log stopped): until the user acknowledges it with a click on
// the line, or it is taken back.
class StatusLine final : public QObject {
public:
    explicit StatusLine(QLabel& label);

    // The port's or the line's state; it is newer than any note.
    void showState(const QString& text);
    // A reply came: the line works. Replaces the state, problem or not, behind a note that stands.
    void showLineWorks(const QString& text);
    // About the user's last action, until the next one.
    void showNote(const QString& text);
    // The user acts anew: the note about the last action no longer holds.
    void newAction();
    // Stands before the state and the notes until acknowledged or cleared.
    void showAlert(const QString& text);
    void clearAlert();

    QString text() const;

protected:
    // A click on the line that selects nothing acknowledges the alert.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    QLabel& m_label;
    QString m_state;
    QString m_note;
    QString m_alert;
};
