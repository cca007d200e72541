/*
 * Reads and writes the four numbered settings lists, whose entries sit under keys 0, 1, 2 and on
 * in one section each. Reading stops at a missing key or kListEnd, keeps empty values and skips
 * free slots. Writing KnownSenders stores the entries with an end marker behind them; the other
 * lists fill keys from 0 and mark old non-empty keys past the entries as free. A single addition
 * takes the first free or empty slot, or the list's end.
 */
#include "core/numbered_lists.h"

#include <algorithm>

#include "platform/settings_store.h"

namespace qf {

namespace {

// An empty value is an entry too short to count for any reader: reading goes on after it, and a
// single addition may take its key as it takes a free slot.
enum class Slot { entry, empty, free, end };

Slot classify(const std::string* value) {
    // A missing key ends the list just as the end marker does.
    if (value == nullptr || *value == kListEnd) return Slot::end;
    if (value->empty()) return Slot::empty;
    if (*value == kFreeSlot) return Slot::free;
    return Slot::entry;
}

bool readable_entry(std::string_view entry) { return !entry.empty() && entry != kListEnd; }

}  // namespace

std::string_view list_section(NumberedList list) {
    switch (list) {
        case NumberedList::known_senders:
            return "KnownSenders";
        case NumberedList::known_bad_senders:
            return "KnownBadSenders";
        case NumberedList::known_good_phrases:
            return "KnownGoodPhrases";
        case NumberedList::known_bad_phrases:
            return "KnownBadPhrases";
    }
    return {};
}

std::vector<std::string> read_numbered_list(const SettingsData& data, NumberedList list, int last_key) {
    const std::string_view section = list_section(list);
    std::vector<std::string> entries;
    // No key past kLastListKey is ever read, whatever `last_key` the caller passes.
    for (int key = 0; key <= std::min(last_key, kLastListKey); ++key) {
        const std::string* value = data.find(section, std::to_string(key));
        const Slot slot = classify(value);
        if (slot == Slot::end) break;
        // Free slots are skipped without ending the list; empty values are returned, so a caller
        // that shows rows drops them.
        if (slot == Slot::entry || slot == Slot::empty) entries.push_back(*value);
    }
    return entries;
}

std::vector<std::string> read_numbered_list(const SettingsStore& store, NumberedList list, int last_key) {
    return read_numbered_list(store.view(), list, last_key);
}

std::vector<std::string> read_list_for_editor(const SettingsStore& store, NumberedList list) {
    // KnownSenders is read up to kLastListKey, the editors' lists only up to kEditorLastKey.
    std::vector<std::string> entries =
        read_numbered_list(store, list, list == NumberedList::known_senders ? kLastListKey : kEditorLastKey);
    // An empty entry is no row to show; the editors' writer would leave it out in any case.
    std::erase_if(entries, [](const std::string& e) { return e.empty(); });
    return entries;
}

// With kLastListKey entries at keys 0 to kLastListKey-1, the end marker lands on key kLastListKey.
size_t max_entries(NumberedList list) {
    // KnownSenders needs one key for its end marker.
    return list == NumberedList::known_senders ? kLastListKey : kEditorLastKey + 1;
}

void write_numbered_list(SettingsData& data, NumberedList list, const std::vector<std::string>& entries) {
    std::vector<std::string_view> kept;
    kept.reserve(entries.size());
    for (const std::string& e : entries) {
        // An empty entry or a literal kListEnd is dropped, since written back the latter would cut
        // the list short; entries beyond max_entries are dropped too.
        if (readable_entry(e) && kept.size() < max_entries(list)) kept.emplace_back(e);
    }
    const std::string_view section = list_section(list);
    if (list == NumberedList::known_senders) {
        for (size_t i = 0; i < kept.size(); ++i) data.set(section, std::to_string(i), kept[i]);
        // Keys after the marker keep their old values; readers stop at the marker.
        data.set(section, std::to_string(kept.size()), kListEnd);
        return;
    }
    for (int key = 0; key <= kEditorLastKey; ++key) {
        const std::string name = std::to_string(key);
        // Past the entries, a key that held a non-empty value becomes kFreeSlot; missing or empty
        // keys are left alone, so no key is added beyond the old ones.
        if (static_cast<size_t>(key) < kept.size()) {
            data.set(section, name, kept[static_cast<size_t>(key)]);
        } else if (const std::string* old = data.find(section, name); old != nullptr && !old->empty()) {
            data.set(section, name, kFreeSlot);
        }
    }
}

bool write_numbered_list(SettingsStore& store, NumberedList list, const std::vector<std::string>& entries) {
    return store.update([&](SettingsData& data) { write_numbered_list(data, list, entries); });
}

bool add_to_numbered_list(SettingsStore& store, NumberedList list, std::string_view entry) {
    // Refused before the store is touched.
    if (!readable_entry(entry)) return false;
    const std::string_view section = list_section(list);
    bool added = false;
    const bool saved = store.update([&](SettingsData& data) {
        for (int key = 0; key <= kLastListKey; ++key) {
            const Slot slot = classify(data.find(section, std::to_string(key)));
            if (slot == Slot::entry) continue;
            if (slot == Slot::free || slot == Slot::empty) {
                // Reusing a free or empty slot hides nothing: the list goes on behind it.
                added = data.set(section, std::to_string(key), entry);
                return;
            }
            // At the end of KnownSenders the end marker moves one key on first; when the end sits
            // at kLastListKey there is no key for it and nothing is added.
            if (list == NumberedList::known_senders) {
                if (key == kLastListKey) return;
                data.set(section, std::to_string(key + 1), kListEnd);
            }
            added = data.set(section, std::to_string(key), entry);
            return;
        }
    });
    // False when the store was not saved or no key took the entry, as when the loop runs past
    // kLastListKey without finding a free slot or the end.
    return saved && added;
}

bool list_contains(const SettingsStore& store, NumberedList list, std::string_view entry) {
    const std::vector<std::string> entries = read_numbered_list(store, list);
    // The comparison is exact, with no folding of letter case.
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

}  // namespace qf
