// The two operations of the settings store that the shell uses for single keys. The program
// hands in the real store; tests a map.
#pragma once

#include <string>

namespace qf {

class SettingsAccess {
public:
    virtual ~SettingsAccess() = default;
    // The stored text, or `fallback` when the section or key is missing.
    virtual std::string get_setting(const std::string& section, const std::string& key,
                                    const std::string& fallback) = 0;
    virtual void save_setting(const std::string& section, const std::string& key, const std::string& value) = 0;
};

}  // namespace qf
