// The settings of a filter whose first-run set-up has run, as tests that start the program (or a
// part of its start) put them in the store.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "platform/settings_store.h"

namespace qf::test {

// Saves the global settings of an installed filter whose spam folder is `spam`, then `more` in
// the order given. "" when every value was saved, else the name of the first that was not.
inline std::string save_installed_filter(
    SettingsStore& store, const std::string& spam,
    std::initializer_list<std::pair<const char*, std::string>> more = {}) {
    if (!store.save_setting("Global", "spam_bin", spam)) return "spam_bin";
    if (!store.save_setting("Global", "installstatus", "installed___")) return "installstatus";
    for (const auto& [name, value] : more) {
        if (!store.save_setting("Global", name, value)) return name;
    }
    return {};
}

}  // namespace qf::test
