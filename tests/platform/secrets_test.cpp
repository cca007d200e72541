/*
 * Tests the password shift applied to passwords kept in the settings file, the Secrets class that
 * stores passwords in a keyring or falls back to shifted text in the file, and the probe for a
 * desktop Secret Service on the session bus. The shift tests check shift_password and
 * unshift_password against the reference lower_character for every Unicode scalar value, and check
 * that arbitrary bytes round trip. The Secrets tests inject a FakeKeyring whose failures each test
 * switches on, and collect log lines through a callback. The bus tests run a private dbus-daemon
 * and make the Secret Service name owned, released or activatable.
 */
#include "platform/secrets.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <filesystem>

#include "support/fake_keyring.h"
#include "support/fakes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

// Above U+FFFF, fromUcs4 yields a surrogate pair, so the view covers both UTF-16 units and the
// UTF-8 result is the whole character.
std::string utf8(uint32_t cp) {
    const auto both = QChar::fromUcs4(cp);
    return QStringView(both).toUtf8().toStdString();
}

// The character whose code is `down` lower, counting only Unicode characters (no surrogates) and
// wrapping around at the ends of the range.
uint32_t lower_character(uint32_t cp, uint32_t down) {
    // Dense numbering of the scalar values: the 0x800 surrogates are taken out of the 0x110000
    // code points, so the shift wraps over exactly kCount characters.
    constexpr uint32_t kCount = 0x110000 - 0x800;
    // Precondition: cp is not a surrogate. Values above the surrogate block move down 0x800, e.g.
    // U+E000 becomes index 0xD800.
    const uint32_t index = cp < 0xD800 ? cp : cp - 0x800;
    const uint32_t shifted = (index + kCount - down) % kCount;
    return shifted < 0xD800 ? shifted : shifted + 0x800;
}

// Runs through every scalar value, so a single character that fails the shift or its reverse stops
// the test and prints its code point.
TEST(PasswordShiftTest, EveryCharacterRoundTripsToAValidCharacter) {
    int checked = 0;
    for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const std::string clear = utf8(cp);
        const std::string stored = shift_password(clear);
        ASSERT_EQ(stored, utf8(lower_character(cp, kPasswordShift))) << "U+" << std::hex << cp;
        ASSERT_EQ(unshift_password(stored), clear) << "U+" << std::hex << cp;
        ++checked;
    }
    // Confirms that only the surrogate block was skipped, which is 0x10F800 characters.
    EXPECT_EQ(checked, 0x110000 - 0x800);
}

TEST(PasswordShiftTest, ShiftsEachCharacterDownByTheFixedAmount) {
    EXPECT_EQ(shift_password("fghij"), "abcde");
    EXPECT_EQ(unshift_password("abcde"), "fghij");
    EXPECT_EQ(shift_password(""), "");
    // The ends of the character range wrap around, skipping the surrogates.
    EXPECT_EQ(shift_password(std::string(1, '\0')), utf8(0x10FFFF - kPasswordShift + 1));
    // U+E000 has index 0xD800, so shifting it lands below the surrogate gap instead of inside it.
    EXPECT_EQ(shift_password(utf8(0xE000)), utf8(0xD7FF - kPasswordShift + 1));
    EXPECT_EQ(shift_password("P\xC3\xA4sSw\xC3\xB6rd 1!"), "K\xC3\x9FnNr\xC3\xB1m_\x1B,\x1C");
}

TEST(PasswordShiftTest, BytesThatAreNotUtf8RoundTripUnchanged) {
    // The byte formula adds round*31 + i*7 to the scripted values, which spreads the bytes over
    // far more patterns than the eleven values alone; lengths run from 1 to 13.
    test::ScriptedRandom random({0.1, 0.7, 0.3, 0.9, 0.5, 0.2, 0.8, 0.05, 0.95, 0.6, 0.4});
    for (int round = 0; round < 2000; ++round) {
        std::string bytes;
        const int length = 1 + round % 13;
        for (int i = 0; i < length; ++i) {
            bytes += static_cast<char>(static_cast<int>(random.next() * 256 + round * 31 + i * 7) & 0xFF);
        }
        ASSERT_EQ(unshift_password(shift_password(bytes)), bytes) << round;
    }
    // A byte sequence that is not UTF-8 is passed through as it is, so the shift never loses data.
    EXPECT_EQ(shift_password("\xff\xc3"), "\xff\xc3");
}

class SecretsTest : public ::testing::Test {
  protected:
    // The raw pointer is kept before ownership moves into Secrets, so tests can inspect and break
    // the fake. The log callback captures this, so the fixture must outlive each Secrets it
    // returns.
    Secrets with_keyring() {
        auto ring = std::make_unique<test::FakeKeyring>();
        keyring = ring.get();
        return Secrets(std::move(ring), [this](const std::string& l) { log.push_back(l); });
    }
    Secrets without_keyring() {
        return Secrets(nullptr, [this](const std::string& l) { log.push_back(l); });
    }
    test::FakeKeyring* keyring = nullptr;
    std::vector<std::string> log;
};

TEST_F(SecretsTest, WithAKeyringTheSettingsFileKeepsNoPassword) {
    Secrets secrets = with_keyring();
    EXPECT_EQ(secrets.store_password("Profile1", "pop_password", "s3cret"), std::nullopt);
    // The keyring key is the section and key in lower case, which is why the read in upper case on
    // the next line finds it.
    EXPECT_EQ(keyring->entries.at("profile1/pop_password"), "s3cret");
    EXPECT_EQ(secrets.read_password("PROFILE1", "POP_PASSWORD", nullptr), "s3cret");
    EXPECT_TRUE(log.empty());

    // An empty password is an empty text in the file, and nothing in the keyring.
    EXPECT_EQ(secrets.store_password("Profile1", "pop_password", ""), std::string());
    EXPECT_EQ(keyring->entries.count("profile1/pop_password"), 0u);
    const std::string empty;
    EXPECT_EQ(secrets.read_password("Profile1", "pop_password", &empty), "");

    secrets.store_password("Profile2", "smtp_password", "x");
    secrets.forget_password("Profile2", "smtp_password");
    EXPECT_TRUE(keyring->entries.empty());
    EXPECT_EQ(secrets.read_password("Profile2", "smtp_password", nullptr), "");
}

// When the file holds a value, that value is returned and the keyring is not asked at all (reads
// stays 0).
TEST_F(SecretsTest, AValueInTheFileIsTheNewerOne) {
    Secrets secrets = with_keyring();
    keyring->entries["profile1/pop_password"] = "old";
    const std::string stored = shift_password("typed while the keyring failed");
    EXPECT_EQ(secrets.read_password("Profile1", "pop_password", &stored), "typed while the keyring failed");
    EXPECT_EQ(keyring->reads, 0);
}

TEST_F(SecretsTest, AKeyringThatFailsFallsBackToTheFileAndSaysSoOnce) {
    Secrets secrets = with_keyring();
    keyring->fail_writes = true;
    // When a keyring write fails, the shifted password is returned for the file. The second
    // failure adds no log line.
    EXPECT_EQ(secrets.store_password("Profile1", "pop_password", "pw"), shift_password("pw"));
    EXPECT_EQ(secrets.store_password("Profile1", "pop_password", "pw2"), shift_password("pw2"));
    EXPECT_EQ(log.size(), 1u);
    // A failing read is reported on its own, once, and gives an empty password.
    keyring->fail_reads = true;
    EXPECT_EQ(secrets.read_password("Profile3", "pop_password", nullptr), "");
    EXPECT_EQ(log.size(), 2u);
    // No log line may carry the password text.
    for (const std::string& line : log) EXPECT_EQ(line.find("pw"), std::string::npos) << line;
}

TEST_F(SecretsTest, WithoutAKeyringPasswordsAreCodeShiftedAndTheLogSaysSoOnce) {
    Secrets secrets = without_keyring();
    EXPECT_FALSE(secrets.using_keyring());
    const std::optional<std::string> stored = secrets.store_password("Profile1", "pop_password", "hunter2");
    ASSERT_TRUE(stored);
    EXPECT_NE(*stored, "hunter2");
    EXPECT_EQ(secrets.read_password("Profile1", "pop_password", &*stored), "hunter2");
    secrets.store_password("Profile1", "smtp_password", "other");
    // The fallback is logged once, not once per stored password.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("No desktop keyring"), std::string::npos);
}

// With no bus address in the environment and no socket in the runtime folder, the keyring is given
// up without pumping events or sleeping.
TEST(DesktopKeyringTest, WithoutASessionBusTheFallbackIsTakenAtOnce) {
    test::TempDir runtime;  // holds no bus socket
    const test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    const test::ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path());
    EXPECT_EQ(session_bus_address(), "");
    test::TestMain t;
    EXPECT_EQ(open_desktop_keyring(t.services), nullptr);
    EXPECT_EQ(t.pump.count, 0) << "nothing was waited for";
    EXPECT_EQ(t.clock.slept_ms, 0);
}

// A private session bus of its own (no service files but the test's): the probe must tell a bus
// without a Secret Service from one where it runs or can be started.
TEST(DesktopKeyringTest, TheProbeAsksTheBusForTheSecretService) {
    test::TempDir dir;
    const std::string address = "unix:path=" + dir.file("bus");
    std::filesystem::create_directory(dir.file("services"));
    test::write_file(
        dir.file("bus.conf"),
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>" +
            address + "</listen><servicedir>" + dir.file("services") +
            "</servicedir>"
            "<policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
            "<allow own=\"*\"/>"
            "</policy></busconfig>\n");
    QProcess daemon;
    // --print-address=1 writes the address to stdout once the daemon listens, so waitForReadyRead
    // waits for a bus that is ready.
    daemon.start("dbus-daemon", {QString::fromStdString("--config-file=" + dir.file("bus.conf")), "--nofork",
                                 "--nopidfile", "--print-address=1"});
    ASSERT_TRUE(daemon.waitForStarted(5000)) << "dbus-daemon could not be started";
    ASSERT_TRUE(daemon.waitForReadyRead(5000))
        << "dbus-daemon did not come up: " << daemon.readAllStandardError().toStdString();

    // The bus has no owner and no service file for the name, so the probe must answer false.
    EXPECT_FALSE(secret_service_answers(address));
    {
        const test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address);
        EXPECT_EQ(session_bus_address(), address);
        test::TestMain t;
        EXPECT_EQ(open_desktop_keyring(t.services), nullptr);
    }

    {
        QDBusConnection owner =
            QDBusConnection::connectToBus(QString::fromStdString(address), "secret-owner");
        ASSERT_TRUE(owner.isConnected());
        ASSERT_TRUE(owner.registerService("org.freedesktop.secrets"));
        EXPECT_TRUE(secret_service_answers(address)) << "a running Secret Service";
        ASSERT_TRUE(owner.unregisterService("org.freedesktop.secrets"));
        EXPECT_FALSE(secret_service_answers(address));
    }
    // A named connection stays open until it is disconnected by name. This drops it before the
    // activation case.
    QDBusConnection::disconnectFromBus("secret-owner");

    // Exec=/bin/false is never run by the probe. A service file alone is enough to make the name
    // activatable.
    test::write_file(dir.file("services/secrets.service"),
                     "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/false\n");
    {
        QDBusConnection admin = QDBusConnection::connectToBus(QString::fromStdString(address), "bus-admin");
        ASSERT_TRUE(admin.isConnected());
        // The daemon rescans its service folders only on ReloadConfig. Without this call the new
        // file would not be seen.
        admin.interface()->call("ReloadConfig");
        EXPECT_TRUE(secret_service_answers(address)) << "a Secret Service the bus can start";
    }
    QDBusConnection::disconnectFromBus("bus-admin");

    daemon.terminate();
    daemon.waitForFinished(5000);
}

}  // namespace
}  // namespace qf
