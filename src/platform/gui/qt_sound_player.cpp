#include "platform/gui/qt_sound_player.h"

#include <unistd.h>

#include <QAudioDevice>
#include <QFile>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>
#include <cerrno>

#include "platform/bounded_read.h"

// The shipped sounds live in a resource of this (static) library: pull it in explicitly.
static void init_sound_resources() { Q_INIT_RESOURCE(sounds); }

namespace qf {

QtSoundPlayer::QtSoundPlayer(std::function<void(const std::string&)> on_error, QObject* parent)
    : QObject(parent), on_error_(std::move(on_error)) {
    init_sound_resources();
}

QtSoundPlayer::~QtSoundPlayer() = default;

std::string QtSoundPlayer::play_wave(const std::string& path) {
    const QString name = QString::fromStdString(path);
    if (name.startsWith(QStringLiteral(":/"))) {
        // One of the sounds that come with the program.
        if (!QFile::exists(name)) return "no such file";
    } else {
        // The user's pick: only a regular file, opened without waiting (a pipe would hang the
        // player).
        std::string error;
        const int fd = open_regular_file(path, error);
        if (fd < 0) return errno == ENOENT ? "no such file" : "the file cannot be read (" + error + ")";
        ::close(fd);
    }
    if (QMediaDevices::audioOutputs().isEmpty()) return "no audio device";

    if (!effect_) {
        effect_ = std::make_unique<QSoundEffect>();
        connect(effect_.get(), &QSoundEffect::statusChanged, this, [this] {
            if (effect_->status() == QSoundEffect::Error && on_error_)
                on_error_("cannot play " + playing_ + " (not a playable wave file)");
        });
    }
    const QUrl url = name.startsWith(":/") ? QUrl("qrc" + name) : QUrl::fromLocalFile(name);
    playing_ = path;
    if (effect_->source() != url) effect_->setSource(url);
    effect_->setLoopCount(1);
    effect_->play();
    return {};
}

}  // namespace qf
