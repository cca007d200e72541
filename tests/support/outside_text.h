// What tests of outside text (a subject, a server's reply) use to see that markup in it is never
// read: a watch that counts the files opened or read in a folder where a picture that a hostile
// <img> names lies, the control that shows the watch does see a label that reads markup open it,
// the tip the toolkit shows now, and what a rich text draws.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QString>
#include <QTextDocument>
#include <QWidget>
#include <string>

namespace qf::test {

// Counts the files opened or read in a folder while it lives.
class FolderWatch {
  public:
    explicit FolderWatch(const std::string& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) watch_ = inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ACCESS);
    }
    ~FolderWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    bool ready() const { return fd_ >= 0 && watch_ >= 0; }

    // The events since the last call.
    int events() {
        int n = 0;
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t got = ::read(fd_, buf, sizeof buf);
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                ++n;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return n;
    }

  private:
    int fd_;
    int watch_ = -1;
};

// A small picture at `path`, for an <img> in a hostile text to name.
inline bool save_picture(const std::string& path) {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::red);
    return image.save(QString::fromStdString(path));
}

// The control: a label that does read markup, drawn, opens the picture its <img> names.
inline void draw_label_reading_markup(const std::string& picture) {
    QLabel rich(QStringLiteral("<img src='%1'>").arg(QString::fromStdString(picture)));
    rich.setTextFormat(Qt::RichText);
    rich.grab();
}

// The tip shown now, or null.
inline QLabel* shown_tip_label() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->inherits("QTipLabel") && w->isVisible()) return qobject_cast<QLabel*>(w);
    }
    return nullptr;
}

// What a rich text shows when drawn, as text (without the invisible places to wrap).
inline QString drawn_text(const QString& rich) {
    QTextDocument document;
    document.setHtml(rich);
    return document.toPlainText().remove(QChar(0x200B));
}

}  // namespace qf::test
