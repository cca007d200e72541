// The message index as the check reads it at its start: any bytes as index2.txt in the spam folder,
// loaded with loadmessageindex. Every id line the reader finds answers "looked at before" for its
// id, the spam records it keeps are whole ones, and the trim point of the start-up and the start of
// a read from inside the index lie at line starts within the text, as does the end of what the
// start-up keeps of an index that ends in a record cut off, which then ends in whole records. Of
// records cut off inside the text, the start-up takes bytes away and nothing else (a record it
// mends loses one CR), never any of a whole record as the check writes it, and what it leaves holds
// none it would take away or mend.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "core/message_id.h"
#include "fuzz_program.h"
#include "mailcheck/message_index.h"

namespace {

using namespace qf;

struct Rig : fuzz::ProgramRig {
    Rig() { program.m.settings.spam_bin = folder.path(); }
};

// The whole records of index text as the check writes them: spam records with an id it completed
// (and an account that does not end in a marker), and clean records whose id holds one such mark.
std::multiset<std::string> whole_records(std::string_view text) {
    std::multiset<std::string> out;
    for_each_spam_record(text, [&out](SpamRecord&& r) {
        if (!is_archive_id(r.message_id) || r.mail_profile.ends_with(kSpamRecordMarker)) return;
        out.insert("spam " + r.message_id + "\n" + r.mail_profile + "\n" + r.from + "\n" + r.subject + "\n" +
                   r.received);
    });
    constexpr std::string_view rest = "\r\n!not spam\r\n\r\n\r\n\r\n";
    for (size_t at = text.find(rest); at != std::string_view::npos; at = text.find(rest, at + 1)) {
        const size_t start = text.rfind('\n', at == 0 ? 0 : at - 1);
        const size_t id_start = start == std::string_view::npos || start >= at ? 0 : start + 1;
        const std::string_view id = text.substr(id_start, at - id_start);
        if (is_archive_id(id) && id.find(kUniqMarker) == id.rfind(kUniqMarker))
            out.insert("clean " + std::string(id));
    }
    return out;
}

// True when `kept` is `text` with some bytes taken away.
bool taken_from(std::string_view text, std::string_view kept) {
    size_t k = 0;
    for (size_t t = 0; t < text.size() && k < kept.size(); ++t)
        if (text[t] == kept[k]) ++k;
    return k == kept.size();
}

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

    // Records cut off inside the text.
    const CutOffRecords cut = index_without_cut_off_records(bytes);
    QF_FUZZ_CHECK((cut.records == 0 && cut.mended == 0) == (cut.text == bytes));
    QF_FUZZ_CHECK(cut.text.size() + cut.mended <= bytes.size());
    if (cut.records == 0) QF_FUZZ_CHECK(cut.text.size() + cut.mended == bytes.size());
    QF_FUZZ_CHECK(taken_from(bytes, cut.text));
    if (cut.records > 0 || cut.mended > 0) {
        const std::multiset<std::string> before = whole_records(bytes), after = whole_records(cut.text);
        QF_FUZZ_CHECK(std::includes(after.begin(), after.end(), before.begin(), before.end()));
        const CutOffRecords again = index_without_cut_off_records(cut.text);
        QF_FUZZ_CHECK(again.records == 0 && again.mended == 0);
    }

    const size_t lines = count_index_lines(text);
    const size_t keep = 1 + lines / 2;
    const size_t offset = index_trim_offset(text, keep);
    QF_FUZZ_CHECK(offset <= text.size());
    QF_FUZZ_CHECK(offset == 0 || offset == text.size() || text[offset - 1] == '\n');

    // Where a read that begins inside the index (one over its total cap) starts: a line start.
    const size_t record = first_record_start(text);
    QF_FUZZ_CHECK(record <= text.size());
    QF_FUZZ_CHECK(record == 0 || record == text.size() || text[record - 1] == '\n');
    return 0;
}
