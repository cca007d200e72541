// Handing a document or address to the desktop: the default browser for web pages and local
// HTML files, the desktop's handler for other files. Core code asks through this interface so
// that tests open nothing.
#pragma once

#include <QString>
#include <QUrl>
#include <string>

namespace qf {

class DesktopLauncher {
  public:
    virtual ~DesktopLauncher() = default;
    // True when the desktop accepted the request.
    virtual bool open_url(const QUrl& url) = 0;
    // Opens the local file `path` with the desktop's program for `kind` ("text files"), waiting
    // until the desktop says whether it could (the window keeps answering meanwhile). False, with
    // the reason in words in `error`, when it could not. This one knows only whether the request
    // was accepted.
    virtual bool open_file(const std::string& path, const std::string& kind, std::string& error) {
        if (open_url(QUrl::fromLocalFile(QString::fromStdString(path)))) return true;
        error = "the desktop has no program for " + kind;
        return false;
    }
};

}  // namespace qf
