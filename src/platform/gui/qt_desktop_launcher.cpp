#include "platform/gui/qt_desktop_launcher.h"

#include <QDesktopServices>
#include <QStandardPaths>

namespace qf {

bool QtDesktopLauncher::open_url(const QUrl& url) { return url.isValid() && QDesktopServices::openUrl(url); }

bool QtDesktopLauncher::open_file(const std::string& path, const std::string& kind, std::string& error) {
    // Only the opener run here tells whether the file was opened; QDesktopServices says only that
    // it could start one.
    const QString opener = QStandardPaths::findExecutable(QString::fromLatin1(kDesktopOpener));
    if (opener.isEmpty()) return DesktopLauncher::open_file(path, kind, error);
    return run_desktop_opener(opener.toStdString(), path, kind, opener_wait_ms_, error);
}

}  // namespace qf
