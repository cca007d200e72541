// The user's four lists (known good senders and recipients, known bad senders, known good and
// bad phrases), each kept in a settings section of its own with one entry per numbered key "0",
// "1", "2", ... Every reader starts at "0" and counts up; it stops at a missing key or "!zz" and
// skips "0", which marks a free slot. An empty value (only a hand-edited or imported file holds
// one) is an entry too short to count: reading goes on after it.
//
// Layouts the writers leave:
// - KnownSenders with n entries: the entries under 0 .. n-1 and "!zz" under n; keys above may hold
//   values of an earlier, longer list that nothing reads.
// - the other three with n entries: the entries under 0 .. n-1, no end marker, and "0" in the
//   higher keys (up to 3000) that once held entries.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

class SettingsData;
class SettingsStore;

enum class NumberedList { known_senders, known_bad_senders, known_good_phrases, known_bad_phrases };

inline constexpr std::string_view kListEnd = "!zz";
inline constexpr std::string_view kFreeSlot = "0";
// The list editors keep keys 0 .. 3000 of the three lists without end marker, and read as far.
inline constexpr int kEditorLastKey = 3000;
// No list uses a key above this one: keys are counted in 16 bits.
inline constexpr int kLastListKey = 32767;

std::string_view list_section(NumberedList list);

// The entries, from key 0 up to `last_key` at most; empty entries included.
std::vector<std::string> read_numbered_list(const SettingsData& data, NumberedList list,
                                            int last_key = kLastListKey);
std::vector<std::string> read_numbered_list(const SettingsStore& store, NumberedList list,
                                            int last_key = kLastListKey);

// What the list editors show: KnownSenders in full, the others up to key 3000; no empty entries.
std::vector<std::string> read_list_for_editor(const SettingsStore& store, NumberedList list);

// The most entries the editors' writer keeps.
size_t max_entries(NumberedList list);

// The editors' OK: writes the whole list in the layout above, in one locked write. Entries that no
// reader could use ("" counts for nothing, "!zz" ends a list) are left out, and entries
// beyond max_entries() are not written. False when the store could not be written.
bool write_numbered_list(SettingsStore& store, NumberedList list, const std::vector<std::string>& entries);
// The same change made to settings already read, so that a caller can write the lists together
// with other keys in one locked write.
void write_numbered_list(SettingsData& data, NumberedList list, const std::vector<std::string>& entries);

// A single addition (known-sender buttons, the offer after a recovery, a sender request), as one
// locked read-change-write so that a second process adding at the same time loses nothing. The
// entry goes into the first free ("0") or empty slot before the end of the list, else at the end (in
// KnownSenders with "!zz" moved one key up). False when the entry is empty or "!zz", when no key
// is left, or when the store could not be written.
bool add_to_numbered_list(SettingsStore& store, NumberedList list, std::string_view entry);

// True when the list holds exactly this entry.
bool list_contains(const SettingsStore& store, NumberedList list, std::string_view entry);

}  // namespace qf
