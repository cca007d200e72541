// The message index as the check reads it at its start: any bytes as index2.txt in the spam folder,
// loaded with loadmessageindex. Every id line the reader finds answers "looked at before" for its
// id, the spam records it keeps are whole ones, and the trim point of the start-up lies at a line
// start within the text, as does the end of what the start-up keeps of an index that ends in a
// record cut off, which then ends in whole records.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_program.h"
#include "mailcheck/message_index.h"

namespace {

using namespace qf;

struct Rig : fuzz::ProgramRig {
    Rig() {
        program.m.settings.spam_bin = folder.path();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig rig;
    Main& m = rig.program.m;
    const std::string_view bytes = fuzz::as_text(data, size);
    rig.folder.write("index2.txt", bytes);
    m.index.message_index.clear();
    m.index.spam_records.clear();
    loadmessageindex(m);

    std::string text(bytes);
    text.erase(std::remove(text.begin(), text.end(), '\x1a'), text.end());
    size_t whole = 0;
    for_each_id_line(
        text,
        [&](std::string_view line) {
            if (line.size() < 2 || line.back() != '\r') return;
            const std::string_view id = line.substr(0, line.size() - 1);
            if (id.size() > MessageIndexSet::kLongestId || id.find('\r') != std::string_view::npos) return;
            QF_FUZZ_CHECK(m.index.message_index.contains(id));
        },
        [&](std::span<const std::string_view> record) {
            QF_FUZZ_CHECK(record.size() == 5);
            ++whole;
        });
    QF_FUZZ_CHECK(m.index.spam_records.size() <= whole);

    // What the start-up keeps of a file that ends part way into a record: a prefix that ends at a
    // line start, in whole records.
    const size_t kept = index_whole_length(bytes);
    QF_FUZZ_CHECK(kept <= bytes.size());
    QF_FUZZ_CHECK(kept == bytes.size() || kept == 0 || bytes[kept - 1] == '\n');
    QF_FUZZ_CHECK(index_whole_length(bytes.substr(0, kept)) == kept);

    const size_t lines = count_index_lines(text);
    const size_t keep = 1 + lines / 2;
    const size_t offset = index_trim_offset(text, keep);
    QF_FUZZ_CHECK(offset <= text.size());
    QF_FUZZ_CHECK(offset == 0 || offset == text.size() || text[offset - 1] == '\n');
    return 0;
}
