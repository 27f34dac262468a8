// The bare Qt window the start-up and footprint of mv48t-tool are measured against: the same
// controls built from the same table, in the same fonts and window size, and the same port polled
// every 50 ms through QSerialPort, with none of the tool's own work (no exchange, settings, icon,
// splash or monitor entries). It holds Qt Widgets and Qt Serial Port and, compiled in, only the
// sources that build the controls (the control table with its lists, the form builder, the monitor
// pane and the font choice): none of the tool's libraries is linked. Not a test: bench/idle_rss.sh
// and bench/startup.sh run it beside the tool.
//
//   bare_window DEVICE      the serial device to open at 9600 bit/s

#include "ui/ControlTable.h"
#include "ui/FormBuilder.h"

#include <QApplication>
#include <QSerialPort>
#include <QTimer>
#include <QWidget>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fputs("usage: bare_window DEVICE\n", stderr);
        return 2;
    }
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare-window"));
    window.setFont(SongTiFont(frmMainFontPointSize));
    window.setFixedSize(TwipsToPixels(frmMainClientArea).size());
    BuildControls(window, frmMainControls());
    window.show();

    QSerialPort port(QString::fromLocal8Bit(argv[1]));
    port.setBaudRate(9600);
    if (!port.open(QIODevice::ReadWrite)) {
        std::fprintf(stderr, "bare_window: %s: %s\n", argv[1], qPrintable(port.errorString()));
        return 1;
    }
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &port, [&port] {
        port.waitForReadyRead(0);
        port.readAll();
    });
    poll.start(50);
    return app.exec();
}
