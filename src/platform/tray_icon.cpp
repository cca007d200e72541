/*
 * Cuts a tray tip to kTrayTipMaxBytes, stepping back over UTF-8 continuation bytes so no character
 * splits.
 */
#include "platform/tray_icon.h"

namespace qf {

std::string tray_tip_text(const std::string& tip) {
    if (tip.size() <= kTrayTipMaxBytes) return tip;
    size_t cut = kTrayTipMaxBytes;
    while (cut > 0 && (static_cast<unsigned char>(tip[cut]) & 0xC0) == 0x80) --cut;
    return tip.substr(0, cut);
}

}  // namespace qf
