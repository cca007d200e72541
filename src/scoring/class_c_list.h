// The class-C list: data.bin in the program folder, a plain sequence of 4-byte records (first,
// second and third octet of a /24 network, then the number of bad servers listed in it). It is
// read once per run, by the first test of the run; a /24 listed twice counts with its first record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

struct Main;

class ClassCList {
  public:
    ClassCList() = default;

    // One record per 4 bytes, in file order (a trailing partial record is not a record).
    void add_record(uint8_t a, uint8_t b, uint8_t c, uint8_t count);
    // Orders the records for look-ups; call once after the last add_record.
    void finish();

    // The count of the first record of the /24 a.b.c, if there is one.
    std::optional<int> count(int a, int b, int c) const;
    size_t size() const { return records_.size(); }

  private:
    std::vector<uint32_t> records_;  // (a.b.c << 8) | count
};

// The full path of data.bin: in m.info.program_folder, or beside the program file when that is "".
std::string class_c_list_path(const Main& m);

// Reads data.bin into m.schedule.zbl_table and sets zbl_loaded, also when the file is missing or
// empty (the list is then empty). A file whose length is not a whole number of records keeps its
// whole records; the partial last one is logged and dropped. Lets pending events through every
// 1000 bytes and rests 10 ms every
// 50000 bytes, as the loading of a large list would otherwise freeze the window.
void load_zbl(Main& m);

// Scores the /24 of a dotted address: 65 points per bad server listed for it. Loads the list on
// its first use. A text with fewer than three dots, or whose first three values cannot name a /24,
// gets no result line and no points. Throws ScoreOverflow when the points do not fit.
void check_zbl(Main& m, std::string_view text);

}  // namespace qf
