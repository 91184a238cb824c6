#include <QApplication>
#include <QMainWindow>

int main(int argc, char **argv)
{
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Ostrel Inkory"));
    window.resize(850, 600);
    window.show();
    return app.exec();
}
