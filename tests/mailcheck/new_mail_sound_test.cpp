/*
 * Tests how the new-mail sound is chosen and played. play_new_mail_sound reads the play setting
 * and the chosen file from the settings and hands one path to a SoundPlayer. RecordingPlayer takes
 * the player's place: it notes each path and returns a set answer, and the function logs any
 * non-empty answer as a failure. The QtSoundPlayer tests use the real player. It must refuse
 * missing files and folders with a text, and the shipped default must be a small PCM wave.
 */
#include "mailcheck/new_mail_sound.h"

#include <gtest/gtest.h>

#include <QFile>

#include "platform/gui/qt_sound_player.h"
#include "platform/sound.h"
#include "spam_folder.h"

namespace qf {
namespace {

// An empty answer means the sound played. Any other text is the reason it could not.
class RecordingPlayer final : public SoundPlayer {
  public:
    std::string play_wave(const std::string& path) override {
        played.push_back(path);
        return answer;
    }
    std::vector<std::string> played;
    std::string answer;
};

class NewMailSoundTest : public test::SpamFolderTest {
  protected:
    RecordingPlayer player;
};

TEST_F(NewMailSoundTest, PlaysTheChosenFileOrTheShippedDefault) {
    struct Case {
        std::string play, chosen, played, kept;
    };
    // Only exactly "yes" plays; "Yes" and "0" do not. A choice of "0" or empty falls back to
    // kDefaultMailSound, and that fallback is written into the settings even when nothing plays.
    for (const Case& c : {
             Case{"yes", "/sounds/ding.wav", "/sounds/ding.wav", "/sounds/ding.wav"},
             Case{"yes", "0", std::string(kDefaultMailSound), std::string(kDefaultMailSound)},
             Case{"yes", "", std::string(kDefaultMailSound), std::string(kDefaultMailSound)},
             Case{"no", "0", "", std::string(kDefaultMailSound)},  // the default is still taken in memory
             Case{"Yes", "/x.wav", "", "/x.wav"},
             Case{"0", "/x.wav", "", "/x.wav"},
         }) {
        // The player lives in the fixture across all cases, so its record is emptied before each
        // one.
        player.played.clear();
        m.settings.play_mail_sound = c.play;
        m.settings.mail_sound = c.chosen;
        play_new_mail_sound(m, player);
        EXPECT_EQ(player.played,
                  c.played.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.played})
            << c.play << " " << c.chosen;
        EXPECT_EQ(m.settings.mail_sound, c.kept);
    }
}

TEST_F(NewMailSoundTest, AFileThatCannotPlayIsLoggedAndNothingElse) {
    m.settings.play_mail_sound = "yes";
    m.settings.mail_sound = "/nowhere/ding.wav";
    player.answer = "no such file";
    play_new_mail_sound(m, player);
    EXPECT_TRUE(logged("Could not play the new mail sound /nowhere/ding.wav: no such file"));
}

TEST(QtSoundPlayerTest, MissingOrUnreadableFilesAreRefusedAtOnce) {
    std::vector<std::string> later;
    // Errors reported after play_wave has returned go to this callback. The answers checked below
    // are the ones given at once.
    QtSoundPlayer player([&](const std::string& e) { later.push_back(e); });
    EXPECT_EQ(player.play_wave("/nowhere/ding.wav"), "no such file");
    test::TempDir dir;
    // A folder named like a wave file exists but cannot be read as one. Any non-empty answer
    // counts as a refusal.
    std::filesystem::create_directory(dir.file("a_folder.wav"));
    EXPECT_FALSE(player.play_wave(dir.file("a_folder.wav")).empty());
    // The shipped sound is there; whether it plays depends on an audio device (CI has none).
    const std::string answer = player.play_wave(std::string(kDefaultMailSound));
    EXPECT_TRUE(answer.empty() || answer == "no audio device") << answer;
}

TEST(QtSoundPlayerTest, ShippedDefaultIsAShortPcmWave) {
    QtSoundPlayer player(nullptr);  // makes the program's sounds available
    QFile file(QString::fromUtf8(kDefaultMailSound.data(), kDefaultMailSound.size()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    // 44 bytes is the size of a plain RIFF/WAVE header, so a shorter file could hold no sound
    // data.
    ASSERT_GT(data.size(), 44);
    EXPECT_EQ(data.left(4), "RIFF");
    EXPECT_EQ(data.mid(8, 8), "WAVEfmt ");
    // Offset 20 holds the format code of the fmt chunk.
    EXPECT_EQ(data[20], 1);  // PCM
    EXPECT_LT(data.size(), 64 * 1024);
}

}  // namespace
}  // namespace qf
