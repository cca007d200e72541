#include "core/settings_names.h"

#include <array>
#include <charconv>

#include "core/account_profile.h"
#include "core/global_keys.h"
#include "core/numbered_lists.h"
#include "platform/ascii_case.h"
#include "platform/settings_store.h"

namespace qf {

namespace {

constexpr std::array<NumberedList, 4> kLists{NumberedList::known_senders, NumberedList::known_bad_senders,
                                             NumberedList::known_good_phrases,
                                             NumberedList::known_bad_phrases};

// "0" .. "32767" as the list writers name their keys: digits only, no leading zero.
bool is_list_key(std::string_view key) {
    if (key.empty() || key.size() > 5 || (key.size() > 1 && key.front() == '0')) return false;
    int number = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), number);
    return error == std::errc{} && end == key.data() + key.size() && number <= kLastListKey;
}

}  // namespace

bool program_reads_setting(std::string_view section, std::string_view key) {
    if (equal_ignoring_case(section, global_key::section)) return find_global_key(key) != nullptr;
    for (const NumberedList list : kLists) {
        if (equal_ignoring_case(section, list_section(list))) return is_list_key(key);
    }
    // Asked of every key a damaged file holds: the slots' names are made only for a section that
    // could be one.
    constexpr std::string_view kSlotPrefix = "Profile";
    if (section.size() <= kSlotPrefix.size() ||
        !equal_ignoring_case(section.substr(0, kSlotPrefix.size()), kSlotPrefix))
        return false;
    for (int slot = kFirstSlot; slot <= kLastSlot; ++slot) {
        if (equal_ignoring_case(section, profile_section(slot))) return is_account_profile_key(key);
    }
    return false;
}

void keep_read_settings_after_cut(SettingsStore& store) { store.set_read_names(program_reads_setting); }

}  // namespace qf
