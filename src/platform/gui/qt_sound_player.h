// Plays wave files through Qt Multimedia's QSoundEffect.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "platform/sound.h"

class QSoundEffect;

namespace qf {

class QtSoundPlayer final : public QObject, public SoundPlayer {
    Q_OBJECT
  public:
    // `on_error` hears of a file that turned out not to be playable after play_wave returned.
    explicit QtSoundPlayer(std::function<void(const std::string&)> on_error, QObject* parent = nullptr);
    ~QtSoundPlayer() override;

    std::string play_wave(const std::string& path) override;

  private:
    std::function<void(const std::string&)> on_error_;
    std::unique_ptr<QSoundEffect> effect_;
    std::string playing_;
};

}  // namespace qf
