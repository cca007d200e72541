// The known-sender import's reading of a comma-separated file, on any bytes: the fields, and the
// addresses chosen from them against a list and the user's own addresses. Every address taken is
// one the list can hold, none is already covered by the list or is the user's own, and no import
// takes more than its cap.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/ascii_case.h"
#include "setup/sender_import.h"

using namespace qf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Bytes in(data, size);
    // A list entry and an own address from the front of the input, then the file.
    const std::string entry(in.take(in.byte() % 16));
    const std::string own(in.take(in.byte() % 24));
    const std::string_view text = in.rest();

    QF_FUZZ_CHECK(valid_utf8(text) == fuzz::well_formed_utf8(text));
    bool complete = true;
    const std::vector<std::string> fields = csv_fields(text, &complete);
    for (const std::string& f : fields) QF_FUZZ_CHECK(f.size() <= text.size());

    const std::vector<std::string> listed = entry.empty() ? std::vector<std::string>{} : std::vector{entry};
    const SenderImport chosen = choose_imported_senders(text, listed, {own});
    QF_FUZZ_CHECK(chosen.added.size() <= kImportCap);
    QF_FUZZ_CHECK(chosen.added.size() <= fields.size());
    for (const std::string& a : chosen.added) {
        QF_FUZZ_CHECK(importable_field(a));
        QF_FUZZ_CHECK(a != own);
        QF_FUZZ_CHECK(entry.empty() || ascii_lower(entry).find(ascii_lower(a)) == std::string::npos);
    }
    return 0;
}
