#include "scoring/class_c_list.h"

#include <QCoreApplication>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

#include "core/log_writer.h"
#include "core/program_state.h"
#include "platform/bounded_read.h"
#include "scoring/address_text.h"
#include "scoring/point_model.h"

namespace qf {

namespace {

constexpr uint32_t key_of(int a, int b, int c) {
    return (static_cast<uint32_t>(a) << 16) | (static_cast<uint32_t>(b) << 8) | static_cast<uint32_t>(c);
}

// Four bytes for every /24 network there is: no list holds more.
constexpr size_t kClassCListCap = size_t{4} << 24;

// The whole file, or nothing when it is missing or cannot be read (or is not a regular file: a
// pipe under the name is refused rather than waited on).
std::string read_class_c_file(const std::string& path) {
    std::string bytes, error;
    if (!read_regular_file(path, kClassCListCap, bytes, error)) return {};
    return bytes;
}

}  // namespace

void ClassCList::add_record(uint8_t a, uint8_t b, uint8_t c, uint8_t count) {
    records_.push_back((key_of(a, b, c) << 8) | count);
}

void ClassCList::finish() {
    // Stable, so that of several records of one /24 the first in the file comes first and stays.
    std::stable_sort(records_.begin(), records_.end(),
                     [](uint32_t x, uint32_t y) { return (x >> 8) < (y >> 8); });
    records_.erase(std::unique(records_.begin(), records_.end(),
                               [](uint32_t x, uint32_t y) { return (x >> 8) == (y >> 8); }),
                   records_.end());
}

std::optional<int> ClassCList::count(int a, int b, int c) const {
    if (a < 0 || a > 255 || b < 0 || b > 255 || c < 0 || c > 255) return std::nullopt;
    const uint32_t key = key_of(a, b, c);
    const auto it = std::lower_bound(records_.begin(), records_.end(), key,
                                     [](uint32_t record, uint32_t k) { return (record >> 8) < k; });
    if (it == records_.end() || (*it >> 8) != key) return std::nullopt;
    return static_cast<int>(*it & 0xFF);
}

std::string class_c_list_path(const Main& m) {
    std::string folder = m.info.program_folder;
    if (folder.empty()) folder = QCoreApplication::applicationDirPath().toStdString();
    return folder + "/data.bin";
}

void load_zbl(Main& m) {
    auto list = std::make_shared<ClassCList>();
    const std::string bytes = read_class_c_file(class_c_list_path(m));
    // A file cut short (an interrupted copy or update) still holds its whole records; only the
    // partial one at its end names no network.
    const size_t partial = bytes.size() % 4;
    if (partial != 0) {
        write_log(m, "Class C list data.bin ends with a partial record (" + std::to_string(partial) +
                         " of 4 bytes) - the last " + std::to_string(partial) + " bytes are not used");
    }
    const size_t whole = bytes.size() - partial;
    for (size_t o = 0; o < whole; o += 4) {
        list->add_record(static_cast<uint8_t>(bytes[o]), static_cast<uint8_t>(bytes[o + 1]),
                         static_cast<uint8_t>(bytes[o + 2]), static_cast<uint8_t>(bytes[o + 3]));
        if (o % 50000 == 0) m.services.clock.sleep_ms(10);
        if (o % 1000 == 0) m.services.events.deliver_pending();
    }
    list->finish();
    m.schedule.zbl_table = std::move(list);
    m.schedule.zbl_loaded = true;
    write_log(m, "blacklist loaded");
}

void check_zbl(Main& m, std::string_view text) {
    write_log(m, "In check_zbl");
    if (!m.schedule.zbl_loaded) load_zbl(m);

    if (std::count(text.begin(), text.end(), '.') < 3) return;
    const DottedParts p = split_dotted(text);
    const double a = part_value(p.a), b = part_value(p.b), c = part_value(p.c);
    // The list is indexed by first and second octet 0..256 and looks the third up as a character
    // 0..255: anything outside cannot be looked up at all.
    if (a > 256 || b > 256 || c > 255) return;

    const auto n = m.schedule.zbl_table ? m.schedule.zbl_table->count(
                                              static_cast<int>(a), static_cast<int>(b), static_cast<int>(c))
                                        : std::nullopt;
    if (!n) {
        write_log(m, std::string(text) + ": not found in zbl");
        return;
    }
    const int points = 65 * *n;
    write_log(m, std::string(text) + ":" + std::to_string(*n) + " bad servers found in zbl / class C " +
                     std::to_string(points) + " points");
    add_points(m, points);
}

}  // namespace qf
