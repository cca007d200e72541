/*
 * Plays the configured new-mail sound when it is switched on, logging any playback problem.
 */
#include "mailcheck/new_mail_sound.h"

#include "core/log_writer.h"
#include "core/program_state.h"
#include "platform/sound.h"

namespace qf {

void play_new_mail_sound(Main& m, SoundPlayer& player) {
    std::string& sound = m.settings.mail_sound;
    // This runs before the on/off check, so an empty or "0" setting gets the default even when no
    // sound is played.
    if (sound.empty() || sound == "0") sound = kDefaultMailSound;
    if (m.settings.play_mail_sound != "yes") return;
    const std::string problem = player.play_wave(sound);
    if (!problem.empty()) write_log(m, "Could not play the new mail sound " + sound + ": " + problem);
}

}  // namespace qf
