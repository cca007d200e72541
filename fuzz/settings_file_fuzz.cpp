// The settings file reader on any bytes: what it could read is written out again and read back
// unchanged and undamaged. For one input in 256 (the first byte all ones) the bytes are also the
// store's settings.ini: the store reads the same, and a value saved through it changes that one
// value and nothing else, whatever the file held. (A save is a locked, synced file replacement:
// far slower than a read, so only a few inputs take that way.)
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/settings_store.h"

namespace {

using namespace qf;

bool same(const SettingsData& a, const SettingsData& b) {
    if (a.sections().size() != b.sections().size()) return false;
    for (size_t s = 0; s < a.sections().size(); ++s) {
        const auto& x = a.sections()[s];
        const auto& y = b.sections()[s];
        if (x.name != y.name || x.entries.size() != y.entries.size()) return false;
        for (size_t e = 0; e < x.entries.size(); ++e)
            if (x.entries[e].key != y.entries[e].key || x.entries[e].value != y.entries[e].value)
                return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::PrivateFolder folder;
    fuzz::Bytes in(data, size);
    // Whether the store takes the file, and the value saved then, from the front of the input.
    const uint8_t choice = in.byte();
    const bool through_store = choice == 0xFF;
    const std::string value(in.take(through_store ? in.byte() % 32 : 0));
    const std::string_view text = in.rest();

    SettingsDamage damage;
    const SettingsData read = SettingsData::parse(text, &damage);
    damage.describe();
    const std::string written = read.serialize();
    SettingsDamage again;
    QF_FUZZ_CHECK(same(SettingsData::parse(written, &again), read));
    QF_FUZZ_CHECK(!again.damaged());

    if (!through_store) return 0;
    folder.write("settings.ini", text);
    SettingsStore store(folder.file("settings.ini"), [](const std::string&) {});
    QF_FUZZ_CHECK(same(store.snapshot(), read));
    if (store.save_setting("Global", "fuzz value", value)) {
        SettingsData expected = read;
        expected.set("Global", "fuzz value", value);
        SettingsStore fresh(folder.file("settings.ini"));
        QF_FUZZ_CHECK(same(fresh.snapshot(), expected));
    }
    return 0;
}
