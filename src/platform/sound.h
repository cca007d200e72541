// Playing a wave file once. The program plays through Qt Multimedia (platform/gui); tests use a
// recording stand-in.
#pragma once

#include <string>
#include <string_view>

namespace qf {

// The new-mail sound that ships inside the program (a Qt resource).
inline constexpr std::string_view kDefaultMailSound = ":/sounds/cut.wav";

class SoundPlayer {
  public:
    virtual ~SoundPlayer() = default;
    // Starts playing the wave file at `path` (a file path, or a ":/" resource path) once and
    // returns at once. Answers "" when playing started, else why it cannot play (no such file,
    // unreadable, no audio device). A failure found later, while decoding, is reported through the
    // player's own error callback.
    virtual std::string play_wave(const std::string& path) = 0;
};

}  // namespace qf
