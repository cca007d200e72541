// The passwords of the mail accounts (POP3 and SMTP). They live in the desktop keyring when a
// Secret Service answers on the session bus; otherwise in the settings file, code-shifted, and
// the log says once that no keyring was found. The settings file is owner-only either way.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace qf {

struct Services;

// The code shift of passwords kept in the settings file: every character is replaced by the
// character whose code is kPasswordShift lower, counted over the Unicode characters and wrapping
// around at the ends, so every character maps onto a valid one and back. Bytes that are not valid
// UTF-8 are kept as they are. The same amount serves the writer and every reader.
inline constexpr int kPasswordShift = 5;
std::string shift_password(std::string_view clear);
std::string unshift_password(std::string_view stored);

// A store of secrets addressed by name (the desktop keyring, or a fake in tests).
class Keyring {
public:
    enum class Result { ok, not_found, failed };
    virtual ~Keyring() = default;
    virtual Result read(const std::string& name, std::string& secret) = 0;
    virtual Result write(const std::string& name, const std::string& secret) = 0;
    virtual Result remove(const std::string& name) = 0;
};

// The address of the user's session bus: DBUS_SESSION_BUS_ADDRESS, else the bus socket in
// XDG_RUNTIME_DIR; empty when there is none.
std::string session_bus_address();

// True when a Secret Service is running on the bus at `bus_address`, or can be started there.
bool secret_service_answers(const std::string& bus_address);

// The desktop keyring, or nullptr when no Secret Service answers. Without a session bus it
// returns at once, without trying to reach one. Waits for the keyring deliver pending events.
std::unique_ptr<Keyring> open_desktop_keyring(Services& services);

class Secrets {
public:
    using LogSink = std::function<void(const std::string&)>;

    // `keyring` may be null: passwords then stay in the settings file.
    Secrets(std::unique_ptr<Keyring> keyring, LogSink log);

    bool using_keyring() const { return keyring_ != nullptr; }

    // Puts the password where it belongs. The result is what the settings file is to hold under
    // the password's key: nothing (the keyring holds it; remove the key), or a text (the
    // code-shifted password, or "" for an empty password).
    std::optional<std::string> store_password(std::string_view section, std::string_view key,
                                              std::string_view clear);

    // The clear password. `stored` is the settings file's value under the key, nullptr when the
    // key is missing; a value there is the newer one (the keyring never holds a password that
    // the file also holds). A missing password reads as "".
    std::string read_password(std::string_view section, std::string_view key, const std::string* stored);

    // Removes the password from the keyring (the settings key goes with its section).
    void forget_password(std::string_view section, std::string_view key);

    // The keyring's name of a password: the section and key, in lower case.
    static std::string entry_name(std::string_view section, std::string_view key);

private:
    void note_no_keyring();
    void log_once(const std::string& line);

    std::unique_ptr<Keyring> keyring_;
    LogSink log_;
    bool no_keyring_logged_ = false;
    std::set<std::string> logged_;
};

}  // namespace qf
