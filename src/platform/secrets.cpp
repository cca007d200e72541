/*
 * Converts account passwords between clear text and the code-shifted form kept in the settings
 * file, reaches the desktop keyring through the session bus, and decides where each password goes.
 * shift_each walks the text as strict UTF-8 and moves each character a fixed distance over the
 * Unicode characters with surrogates left out, so shifting down by one amount and by its
 * complement round-trips. open_desktop_keyring builds a DesktopKeyring only after finding a bus
 * address where a Secret Service answers. Secrets writes to that keyring, falls back to the
 * shifted form when there is none or a write fails, and logs each fallback only once.
 */
#include "platform/secrets.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "platform/ascii_case.h"
#include "platform/services.h"
#include "platform/utf8.h"

#ifdef QUILLFEN_HAVE_KEYCHAIN
#include <qt6keychain/keychain.h>

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#endif

namespace qf {

namespace {

// Unicode characters are counted without the surrogate range, which holds no characters.
constexpr uint32_t kSurrogateStart = 0xD800;
constexpr uint32_t kSurrogateCount = 0x800;
constexpr uint32_t kCharacterCount = 0x110000 - kSurrogateCount;

// to_index closes the surrogate gap so indices run from 0 to kCharacterCount - 1 without holes.
// For example, U+E000 becomes index 0xD800, and from_index turns 0xD800 back into U+E000.
uint32_t to_index(uint32_t cp) { return cp < kSurrogateStart ? cp : cp - kSurrogateCount; }
uint32_t from_index(uint32_t i) { return i < kSurrogateStart ? i : i + kSurrogateCount; }

// Decodes one strict UTF-8 character at `pos`; its length, or 0 when the byte starts none.
size_t decode_utf8(std::string_view s, size_t pos, uint32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    size_t len = 0;
    uint32_t min = 0;
    // Lead bytes 0xC0 and 0xC1, and any lead byte above 0xF4, are refused here because they can
    // only start overlong or out-of-range sequences.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off at the end of the text counts as invalid.
    if (pos + len > s.size()) return 0;
    for (size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // This rejects overlong forms, values above U+10FFFF and surrogates. For example, E0 80 80
    // decodes to 0, which is below min (0x800), so it yields 0.
    if (cp < min || cp > 0x10FFFF || (cp >= kSurrogateStart && cp < kSurrogateStart + kSurrogateCount))
        return 0;
    return len;
}

std::string shift_each(std::string_view text, uint32_t down) {
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        uint32_t cp = 0;
        const size_t len = decode_utf8(text, pos, cp);
        if (len == 0) {
            // An invalid byte is copied unchanged and the scan moves on by one byte. The
            // continuation bytes that follow can never start a character, so each of them is
            // copied unchanged as well.
            out += text[pos++];
            continue;
        }
        // Adding kCharacterCount before subtracting keeps the unsigned sum from going below zero,
        // so down may be anything up to kCharacterCount. With down 5, 'A' (0x41) becomes '<'
        // (0x3C). U+0002 wraps to index 0x10F7FD, which maps to U+10FFFD.
        append_utf8(out, from_index((to_index(cp) + kCharacterCount - down) % kCharacterCount));
        pos += len;
    }
    return out;
}

#ifdef QUILLFEN_HAVE_KEYCHAIN

constexpr const char* kKeyringService = "Quillfen";
// A locked keyring may ask the user to unlock it; give the user time to answer.
constexpr int kKeyringWaitMs = 120'000;

class DesktopKeyring final : public Keyring {
  public:
    explicit DesktopKeyring(Services& services) : services_(services) {}

    Result read(const std::string& name, std::string& secret) override {
        // The job is allocated here and run takes it over: run either deletes it or leaves it to
        // delete itself.
        auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(kKeyringService));
        job->setKey(QString::fromStdString(name));
        return run(job,
                   [&secret](QKeychain::ReadPasswordJob& done) { secret = done.textData().toStdString(); });
    }

    Result write(const std::string& name, const std::string& secret) override {
        auto* job = new QKeychain::WritePasswordJob(QString::fromLatin1(kKeyringService));
        job->setKey(QString::fromStdString(name));
        job->setTextData(QString::fromStdString(secret));
        return run(job);
    }

    Result remove(const std::string& name) override {
        auto* job = new QKeychain::DeletePasswordJob(QString::fromLatin1(kKeyringService));
        job->setKey(QString::fromStdString(name));
        return run(job);
    }

  private:
    // Starts the job and delivers events until it finishes, then releases it. A job that does
    // not finish in time deletes itself when it finally does.
    template <class J>
    Result run(J* job, const std::type_identity_t<std::function<void(J&)>>& on_success = {}) {
        // Auto-delete is turned off so the job outlives its finished signal; run still has to read
        // error() and the secret from it.
        job->setAutoDelete(false);
        bool done = false;
        // The lambda writes to a local variable. Disconnecting on timeout below stops a late
        // finished signal from writing to it after run has returned.
        const auto connection = QObject::connect(job, &QKeychain::Job::finished, [&done] { done = true; });
        job->start();
        // The limit counts nominal 10 ms steps rather than measured time. Delivering events is
        // what lets the job's bus replies and its finished signal arrive.
        for (int waited = 0; !done && waited < kKeyringWaitMs; waited += 10) {
            services_.events.deliver_pending();
            if (!done) services_.clock.sleep_ms(10);
        }
        if (!done) {
            QObject::disconnect(connection);
            job->setAutoDelete(true);
            return Result::failed;
        }
        Result result = Result::failed;
        // Only NoError yields ok and only EntryNotFound yields not_found; every other error yields
        // failed.
        if (job->error() == QKeychain::NoError) {
            result = Result::ok;
            if (on_success) on_success(*job);
        } else if (job->error() == QKeychain::EntryNotFound) {
            result = Result::not_found;
        }
        delete job;
        return result;
    }

    Services& services_;
};

#endif

}  // namespace

std::string shift_password(std::string_view clear) { return shift_each(clear, kPasswordShift); }

std::string unshift_password(std::string_view stored) {
    // Shifting down by kCharacterCount - kPasswordShift is, modulo kCharacterCount, the same as
    // shifting up by kPasswordShift. This undoes shift_password, so '<' turns back into 'A'.
    return shift_each(stored, kCharacterCount - kPasswordShift);
}

std::string session_bus_address() {
    // A non-empty address from the environment is returned as it stands, without being checked.
    if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env != nullptr && env[0] != '\0')
        return env;
    // Only an absolute runtime folder is used, and only when its bus entry really is a socket.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        const std::string socket = std::string(runtime) + "/bus";
        struct stat st {};
        if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + socket;
    }
    return {};
}

bool secret_service_answers(const std::string& bus_address) {
#ifdef QUILLFEN_HAVE_KEYCHAIN
    if (bus_address.empty()) return false;
    // A named connection is opened so it can be dropped by that name once the block has ended the
    // QDBusConnection object's life.
    const QString name = QStringLiteral("quillfen-keyring-probe");
    bool answers = false;
    {
        const QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(bus_address), name);
        if (bus.isConnected() && bus.interface() != nullptr) {
            const QString service = QStringLiteral("org.freedesktop.secrets");
            // A Secret Service that is registered now counts as answering, and so does one the bus
            // can start on demand.
            const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(service);
            answers = registered.isValid() && registered.value();
            if (!answers) {
                const QDBusReply<QStringList> startable = bus.interface()->activatableServiceNames();
                answers = startable.isValid() && startable.value().contains(service);
            }
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return answers;
#else
    (void)bus_address;
    return false;
#endif
}

std::unique_ptr<Keyring> open_desktop_keyring(Services& services) {
#ifdef QUILLFEN_HAVE_KEYCHAIN
    const std::string address = session_bus_address();
    if (address.empty() || !secret_service_answers(address)) return nullptr;
    return std::make_unique<DesktopKeyring>(services);
#else
    (void)services;
    return nullptr;
#endif
}

Secrets::Secrets(std::unique_ptr<Keyring> keyring, LogSink log)
    : keyring_(std::move(keyring)), log_(std::move(log)) {}

std::string Secrets::entry_name(std::string_view section, std::string_view key) {
    return ascii_lower(section) + "/" + ascii_lower(key);
}

void Secrets::log_once(const std::string& line) {
    // insert().second is false for a line already seen, so each distinct text reaches the log at
    // most once per Secrets. The line is recorded even when log_ is empty.
    if (logged_.insert(line).second && log_) log_(line);
}

void Secrets::note_no_keyring() {
    if (no_keyring_logged_) return;
    no_keyring_logged_ = true;
    if (log_)
        log_("No desktop keyring was found; account passwords are kept code-shifted in the settings file");
}

std::optional<std::string> Secrets::store_password(std::string_view section, std::string_view key,
                                                   std::string_view clear) {
    if (!keyring_) {
        note_no_keyring();
        return shift_password(clear);
    }
    const std::string name = entry_name(section, key);
    // For an empty password, any keyring entry is dropped (its result is ignored) and "" is
    // returned so the file holds an empty value.
    if (clear.empty()) {
        keyring_->remove(name);
        return std::string();
    }
    // nullopt tells the caller to remove the key from the settings file.
    if (keyring_->write(name, std::string(clear)) == Keyring::Result::ok) return std::nullopt;
    log_once("The desktop keyring did not take the password " + name +
             "; it is kept code-shifted in the settings file");
    // read_password prefers a non-empty file value, so this shifted copy wins over any older
    // keyring entry under the same name.
    return shift_password(clear);
}

std::string Secrets::read_password(std::string_view section, std::string_view key,
                                   const std::string* stored) {
    // An empty stored value falls through to the keyring, which holds nothing for an empty
    // password and so reads as "".
    if (stored != nullptr && !stored->empty()) return unshift_password(*stored);
    if (!keyring_) {
        note_no_keyring();
        return {};
    }
    std::string secret;
    const Keyring::Result r = keyring_->read(entry_name(section, key), secret);
    if (r == Keyring::Result::ok) return secret;
    // not_found only means there is no password and stays silent. Failures are logged once for
    // each entry name.
    if (r == Keyring::Result::failed)
        log_once("The desktop keyring could not be read for " + entry_name(section, key));
    return {};
}

void Secrets::forget_password(std::string_view section, std::string_view key) {
    if (keyring_) keyring_->remove(entry_name(section, key));
}

}  // namespace qf
