// The mail accounts: slots 1 to 10, each the settings section "Profile" followed by its number.
// A slot is free while its mail_profile reads "0" (missing). Every reader and writer of the
// account slots goes through here; the passwords go through the secrets layer (the desktop
// keyring, or the settings file with the code shift).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qf {

class SettingsStore;
class Secrets;

inline constexpr int kFirstSlot = 1;
inline constexpr int kLastSlot = 10;
inline constexpr int32_t kDefaultPopPort = 110;
inline constexpr int32_t kDefaultSmtpPort = 25;

namespace profile_key {
inline constexpr std::string_view mail_profile = "mail_profile";
inline constexpr std::string_view users_email = "users_email";
inline constexpr std::string_view pop_server = "pop_server";
inline constexpr std::string_view pop_account = "pop_account";
inline constexpr std::string_view pop_password = "pop_password";
inline constexpr std::string_view pop_port = "pop_port";
inline constexpr std::string_view pop_secure = "pop_secure";
inline constexpr std::string_view pop_ssl = "pop_ssl";
inline constexpr std::string_view smtp_server = "smtp_server";
inline constexpr std::string_view smtp_user = "smtp_user";
inline constexpr std::string_view smtp_password = "smtp_password";
inline constexpr std::string_view smtp_port = "smtp_port";
inline constexpr std::string_view smtp_auth = "smtp_auth";
inline constexpr std::string_view smtp_secure = "smtp_secure";
inline constexpr std::string_view smtp_ssl = "smtp_ssl";
inline constexpr std::string_view changesender = "changesender";
inline constexpr std::string_view checked_before = "checked_before";
}  // namespace profile_key

// One account as stored. Every text reads "0" when its key is missing, except the passwords,
// which are clear text and read "" when there is none.
struct AccountProfile {
    std::string mail_profile = "0";  // the account's description; "0" = free slot
    std::string users_email = "0";
    std::string pop_server = "0";
    std::string pop_account = "0";
    std::string pop_password;
    std::string pop_port = "0";
    std::string pop_secure = "0";
    std::string pop_ssl = "0";
    std::string smtp_server = "0";
    std::string smtp_user = "0";
    std::string smtp_password;
    std::string smtp_port = "0";
    std::string smtp_auth = "0";
    std::string smtp_secure = "0";
    std::string smtp_ssl = "0";
    std::string changesender = "0";
    std::string checked_before = "0";
};

// "Profile" followed by the slot number.
std::string profile_section(int slot);

// True for a key of a slot's section that the program reads (names compare without case, as the
// store's do).
bool is_account_profile_key(std::string_view key);

// Reads one slot. With `secrets` null the passwords are not looked up (and stay "").
AccountProfile read_account_profile(const SettingsStore& store, Secrets* secrets, int slot);

bool is_free_slot(const SettingsStore& store, int slot);
int count_used_slots(const SettingsStore& store);

// The slot whose description equals `description` exactly (case counts); the last one when
// several do.
std::optional<int> find_slot_by_description(const SettingsStore& store, std::string_view description);

// The last slot whose description `matches` says yes to.
std::optional<int> find_last_slot(const SettingsStore& store,
                                  const std::function<bool(const std::string& description)>& matches);

// Where a save of the account `description` goes: its own slot, else the first free one; nothing
// when all ten are used (an account in an eleventh slot would be stored but never checked).
std::optional<int> choose_slot(const SettingsStore& store, std::string_view description);

// What the account dialog started from when it opened a stored account: the slot's values as it
// read them, and its form as they filled it.
struct AccountAsOpened {
    AccountProfile stored;
    AccountProfile shown;
};

// Writes the account's sixteen keys (all but checked_before, which the check cycle keeps) in one
// locked write, the passwords through the secrets layer. With `opened`, a key the user left as the
// form showed it keeps a value that another writer stored in the slot since (recovery's
// changesender after a refused sender), as long as the slot still holds this account; `opened` is
// then brought up to date with the keys written, so a dialog that stays open goes on from there.
// False for a slot outside 1..10 or when the store could not be written.
bool write_account_profile(SettingsStore& store, Secrets& secrets, int slot, const AccountProfile& profile,
                           AccountAsOpened* opened = nullptr);

// Removes the slot's section and its passwords in the keyring.
bool remove_account_profile(SettingsStore& store, Secrets& secrets, int slot);

// The ports as numbers: a stored value whose number is 0 (or none) means 110 / 25.
int32_t pop_port_number(const AccountProfile& profile);
int32_t smtp_port_number(const AccountProfile& profile);

}  // namespace qf
