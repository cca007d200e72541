#include "platform/gui/qt_sound_player.h"

#include <QAudioDevice>
#include <QFile>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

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
    QFile file(name);
    if (!file.exists()) return "no such file";
    if (!file.open(QIODevice::ReadOnly)) return "the file cannot be read";
    file.close();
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
