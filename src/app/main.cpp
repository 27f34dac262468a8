#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("MV48-T 调试软件 WWW.EXAMPLE.COM V1.0"));
    window.show();
    return app.exec();
}
