#include <QApplication>

#include "app/gui/program.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // The program lives in the tray: hiding its last window must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("quillfen"));
    QStringList arguments = QApplication::arguments();
    if (!arguments.isEmpty()) arguments.removeFirst();
    return qf::run_program(arguments);
}
