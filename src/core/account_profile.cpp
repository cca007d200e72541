#include "core/account_profile.h"

#include "platform/ascii_case.h"
#include "platform/secrets.h"
#include "platform/settings_store.h"
#include "platform/text_number.h"

namespace qf {

namespace {

constexpr std::string_view kMissing = "0";

bool valid_slot(int slot) { return slot >= kFirstSlot && slot <= kLastSlot; }

// Every key of a slot, in the order the account dialog writes its sixteen; checked_before, last,
// is the check cycle's. The one list of them: the settings file keeps these of a slot when it could
// be read only in part (is_account_profile_key).
struct ProfileKey {
    std::string_view key;
    std::string AccountProfile::*field;
    bool password;
    bool dialog_writes = true;
};
constexpr ProfileKey kProfileKeys[] = {
    {profile_key::mail_profile, &AccountProfile::mail_profile, false},
    {profile_key::users_email, &AccountProfile::users_email, false},
    {profile_key::pop_server, &AccountProfile::pop_server, false},
    {profile_key::pop_account, &AccountProfile::pop_account, false},
    {profile_key::pop_port, &AccountProfile::pop_port, false},
    {profile_key::pop_password, &AccountProfile::pop_password, true},
    {profile_key::pop_secure, &AccountProfile::pop_secure, false},
    {profile_key::pop_ssl, &AccountProfile::pop_ssl, false},
    {profile_key::smtp_server, &AccountProfile::smtp_server, false},
    {profile_key::smtp_user, &AccountProfile::smtp_user, false},
    {profile_key::smtp_password, &AccountProfile::smtp_password, true},
    {profile_key::smtp_port, &AccountProfile::smtp_port, false},
    {profile_key::smtp_auth, &AccountProfile::smtp_auth, false},
    {profile_key::smtp_secure, &AccountProfile::smtp_secure, false},
    {profile_key::smtp_ssl, &AccountProfile::smtp_ssl, false},
    {profile_key::changesender, &AccountProfile::changesender, false},
    {profile_key::checked_before, &AccountProfile::checked_before, false, false},
};

}  // namespace

std::string profile_section(int slot) { return "Profile" + std::to_string(slot); }

bool is_account_profile_key(std::string_view key) {
    for (const ProfileKey& k : kProfileKeys) {
        if (equal_ignoring_case(key, k.key)) return true;
    }
    return false;
}

AccountProfile read_account_profile(const SettingsStore& store, Secrets* secrets, int slot) {
    AccountProfile p;
    const std::string section = profile_section(slot);
    // Every value from one reading of the file, taken where the store holds it (a copy of a file
    // with long lists would cost as much as the file); the keyring, which may take a while, is
    // asked only afterwards, when the store may have read the file again.
    std::optional<std::string> stored_password[std::size(kProfileKeys)];
    {
        const SettingsData& data = store.view();
        for (size_t i = 0; i < std::size(kProfileKeys); ++i) {
            const ProfileKey& k = kProfileKeys[i];
            if (!k.password) {
                p.*k.field = data.get(section, k.key, kMissing);
            } else if (const std::string* stored = data.find(section, k.key)) {
                stored_password[i] = *stored;
            }
        }
    }
    for (size_t i = 0; i < std::size(kProfileKeys) && secrets != nullptr; ++i) {
        const ProfileKey& k = kProfileKeys[i];
        if (k.password)
            p.*k.field =
                secrets->read_password(section, k.key, stored_password[i] ? &*stored_password[i] : nullptr);
    }
    return p;
}

bool is_free_slot(const SettingsStore& store, int slot) {
    return store.get_setting(profile_section(slot), profile_key::mail_profile, kMissing) == kMissing;
}

int count_used_slots(const SettingsStore& store) {
    int used = 0;
    for (int slot = kFirstSlot; slot <= kLastSlot; ++slot) used += is_free_slot(store, slot) ? 0 : 1;
    return used;
}

std::optional<int> find_last_slot(const SettingsStore& store,
                                  const std::function<bool(const std::string& description)>& matches) {
    std::optional<int> found;
    for (int slot = kFirstSlot; slot <= kLastSlot; ++slot) {
        if (matches(store.get_setting(profile_section(slot), profile_key::mail_profile, kMissing))) found = slot;
    }
    return found;
}

std::optional<int> find_slot_by_description(const SettingsStore& store, std::string_view description) {
    return find_last_slot(store, [description](const std::string& d) { return d == description; });
}

std::optional<int> choose_slot(const SettingsStore& store, std::string_view description) {
    if (const std::optional<int> own = find_slot_by_description(store, description)) return own;
    for (int slot = kFirstSlot; slot <= kLastSlot; ++slot) {
        if (is_free_slot(store, slot)) return slot;
    }
    return std::nullopt;
}

bool write_account_profile(SettingsStore& store, Secrets& secrets, int slot, const AccountProfile& profile,
                           AccountAsOpened* opened) {
    if (!valid_slot(slot)) return false;
    const std::string section = profile_section(slot);
    // The keyring is written first, outside the store's lock: it may take long (an unlock prompt).
    // What the file keeps under a password key: nothing (the keyring holds it) or a text.
    std::optional<std::string> file_value[std::size(kProfileKeys)];
    for (size_t i = 0; i < std::size(kProfileKeys); ++i) {
        const ProfileKey& k = kProfileKeys[i];
        if (!k.dialog_writes) continue;
        file_value[i] =
            k.password ? secrets.store_password(section, k.key, profile.*k.field) : profile.*k.field;
    }
    bool kept[std::size(kProfileKeys)] = {};
    const bool written = store.update([&](SettingsData& data) {
        // Read again under the lock: what another writer stored since the dialog opened.
        const std::string holder = data.get(section, profile_key::mail_profile, kMissing);
        const bool same_account = opened != nullptr && holder == opened->stored.mail_profile;
        for (size_t i = 0; i < std::size(kProfileKeys); ++i) {
            const ProfileKey& k = kProfileKeys[i];
            if (!k.dialog_writes) continue;  // the check cycle's: a re-saved account keeps it
            // Left alone by the user, changed by someone else meanwhile: theirs stays.
            kept[i] = same_account && !k.password && profile.*k.field == opened->shown.*k.field &&
                      data.get(section, k.key, kMissing) != opened->stored.*k.field;
            if (kept[i]) continue;
            if (file_value[i]) {
                data.set(section, k.key, *file_value[i]);
            } else {
                data.remove(section, k.key);
            }
        }
    });
    if (written && opened != nullptr) {
        for (size_t i = 0; i < std::size(kProfileKeys); ++i) {
            const ProfileKey& k = kProfileKeys[i];
            if (kept[i] || !k.dialog_writes) continue;
            opened->stored.*k.field = profile.*k.field;
            opened->shown.*k.field = profile.*k.field;
        }
    }
    return written;
}

bool remove_account_profile(SettingsStore& store, Secrets& secrets, int slot) {
    if (!valid_slot(slot)) return false;
    const std::string section = profile_section(slot);
    for (const ProfileKey& k : kProfileKeys) {
        if (k.password) secrets.forget_password(section, k.key);
    }
    return store.delete_setting(section);
}

int32_t pop_port_number(const AccountProfile& profile) {
    const int32_t port = val_long(profile.pop_port);
    return port == 0 ? kDefaultPopPort : port;
}

int32_t smtp_port_number(const AccountProfile& profile) {
    const int32_t port = val_long(profile.smtp_port);
    return port == 0 ? kDefaultSmtpPort : port;
}

}  // namespace qf
