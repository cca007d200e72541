#include "platform/gmime_support.h"

#include <gmime/gmime.h>
#include <iconv.h>

#include <mutex>

namespace qf {

namespace {

// GMime opens a character set converter for every text it decodes and closes it again at once.
// The C library unloads a converter's module soon after its last converter was closed, so mail in
// one of these common character sets would load and unload the module for nearly every message.
// One converter of each, kept open for the whole run, keeps its module loaded.
void keep_common_converters_loaded() {
    static const char* const kCharsets[] = {
        "ISO-8859-1",   "ISO-8859-2",   "ISO-8859-15", "WINDOWS-1250", "WINDOWS-1251",
        "WINDOWS-1252", "WINDOWS-1254", "KOI8-R",      "BIG5",         "GB2312",
        "GBK",          "EUC-JP",       "SHIFT_JIS",   "ISO-2022-JP",  "EUC-KR",
    };
    for (const char* charset : kCharsets) {
        // Never closed: the descriptor is what keeps the module in place.
        (void)iconv_open("UTF-8", charset);
    }
}

}  // namespace

void ensure_gmime() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_mime_init();
        keep_common_converters_loaded();
    });
}

}  // namespace qf
