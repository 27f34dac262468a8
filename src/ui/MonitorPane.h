#pragma once

#include <QPlainTextEdit>

// The traffic monitor: a text of lines separated by CR LF, as the tool writes it, held by the
// editor as one block per line. Appending works at the end of the document, so each entry costs
// the same however long the log has grown; beyond MaxLines the oldest lines are dropped.
class MonitorPane final : public QPlainTextEdit {
    Q_OBJECT

public:
    static constexpr int MaxLines = 10000;

    explicit MonitorPane(QWidget* parent = nullptr);

    // Replaces the whole text.
    void setMonitorText(const QString& text);
    // Adds text at the very end, without a line break of its own, and shows the end.
    void appendMonitorText(const QString& text);
    // The lines joined by CR LF: what the tool wrote, line for line.
    QString monitorText() const;

    // Whether the context menu's traffic log entry shows as checked.
    void setTrafficLogActive(bool active) { m_trafficLogActive = active; }
    bool trafficLogActive() const { return m_trafficLogActive; }

signals:
    // The context menu's "保存监视内容…" and its traffic log entry.
    void saveRequested();
    void trafficLogToggled(bool on);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool m_trafficLogActive = false;
};
