// The reference for start-up time and memory: the least a Qt Widgets program
// does to put a window of a given size on the screen. An application object,
// one empty top-level widget, the event loop; nothing else. With --text the
// window shows one line of text (for information: text needs the fonts).
//   bench_bare_window WIDTH HEIGHT [--text]
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    bool widthOk = false;
    bool heightOk = false;
    const int width = arguments.value(1).toInt(&widthOk);
    const int height = arguments.value(2).toInt(&heightOk);
    const bool withText = arguments.size() == 4 && arguments.at(3) == QLatin1String("--text");
    if ((arguments.size() != 3 && !withText) || !widthOk || !heightOk || width <= 0 ||
        height <= 0) {
        std::fputs("usage: bench_bare_window WIDTH HEIGHT [--text]\n", stderr);
        return 2;
    }
    QWidget window;
    window.resize(width, height);
    if (withText)
        new QLabel(QStringLiteral("Idle - Version: 1.00b7"), &window);
    window.show();
    return QApplication::exec();
}
