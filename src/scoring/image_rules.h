// Inline image tags and attached GIF/PNG/JPEG images.
// Scores nothing yet: the rules of this step are still to be written.
#pragma once

namespace qf {

struct Main;

void score_inline_images(Main& m);
void check_attached_images(Main& m);

}  // namespace qf
