// The names the program reads in its settings: the Global keys, the keys of the ten account
// slots and the numbered keys of the four lists. Only these count toward the settings file's name
// cap while it is read, so that no number of other names ahead of them hides them; a file that
// could be read only in part (over a cap) keeps only these, so that every later save has room.
#pragma once

#include <string_view>

namespace qf {

class SettingsStore;

// True for a key the program reads (names compare without case, as the store's do).
bool program_reads_setting(std::string_view section, std::string_view key);

// Makes `store` keep only what the program reads of a file read in part.
void keep_read_settings_after_cut(SettingsStore& store);

}  // namespace qf
