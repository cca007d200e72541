// The sound played at the end of a check that recorded new clean mail.
#pragma once

namespace qf {

struct Main;
class SoundPlayer;

// When `mail_sound` is empty or "0" it becomes the shipped default (in memory only; the stored
// setting is not changed). When `play_mail_sound` is "yes" the sound is played once; a missing or
// unplayable file, or no audio device, is logged and nothing else happens.
void play_new_mail_sound(Main& m, SoundPlayer& player);

}  // namespace qf
