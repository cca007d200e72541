#include "platform/gmime_support.h"

#include <gmime/gmime.h>

#include <mutex>

namespace qf {

void ensure_gmime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

}  // namespace qf
