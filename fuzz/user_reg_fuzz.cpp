// Wine's user.reg on any bytes: the reader takes the file whole or not at all, and a file it took
// stays one it takes after the changes the program makes to it (the mail client's checking
// switched off), with the values it did not change read as before. A file it refused is never
// written.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "platform/wine_registry.h"
#include "setup/mail_client_import.h"

namespace {

using namespace qf;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool same_value(const std::optional<RegValue>& a, const std::optional<RegValue>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    return a->type == b->type && a->text == b->text && a->bytes == b->bytes && a->dword == b->dword;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::PrivateFolder prefix;
    const std::string content(fuzz::as_text(data, size));

    WineRegistry reg;
    std::string error;
    const bool whole = reg.parse(content, error);
    QF_FUZZ_CHECK(whole || !error.empty());
    if (whole) {
        QF_FUZZ_CHECK(reg.content() == content);
        const std::optional<RegValue> identity = reg.value("Identities", "Default User ID");
        reg.set_dword("Software\\Fuzz\\Key", "Value", 7);
        WineRegistry again;
        QF_FUZZ_CHECK(again.parse(reg.content(), error));
        const std::optional<RegValue> seven = again.value("Software\\Fuzz\\Key", "Value");
        QF_FUZZ_CHECK(seven && seven->type == kRegDword && seven->dword == 7);
        QF_FUZZ_CHECK(same_value(again.value("Identities", "Default User ID"), identity));
    }

    const std::string path = user_reg_path(prefix.path());
    prefix.write("user.reg", content);
    std::string problem;
    const bool changed = disable_mail_client_checking(prefix.path(), problem);
    const std::string after = read_file(path);
    if (!whole) {
        QF_FUZZ_CHECK(!changed);
        QF_FUZZ_CHECK(after == content);
    } else if (changed) {
        WineRegistry before, now;
        QF_FUZZ_CHECK(before.parse(content, error));
        QF_FUZZ_CHECK(now.parse(after, error));
        QF_FUZZ_CHECK(same_value(now.value("Identities", "Default User ID"),
                                 before.value("Identities", "Default User ID")));
    }
    return 0;
}
