// Image rules. Image spam carries its text in pictures: the HTML image tags of the body are
// scored by their number, a "?" in the tag and the size they declare; attached images by their
// content type and, for the first GIF and the first PNG, by the pixel size their header gives,
// read straight from the base64 text of the raw message without decoding the attachment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qf {

struct Main;

// At most 20 "<img" tags of message_text: a "?" in a tag gives 100 points at once and 70 image
// points; a tag with both "width" and "height" gives width x height / 233 + 75 image points,
// another tag 155. Image points are capped at 900 and added rounded. An overflow is passed over.
void score_inline_images(Main& m);

// "image/gif", "image/png" and "image/jpeg" counted in search_text (300 each, at most 700 per
// type); then the first GIF and the first PNG of message_raw, 725 (GIF) or 500 (PNG) above 22000
// pixels and 2300 more above 44000. An overflow is passed over.
void check_attached_images(Main& m);

// The base64 helpers, on texts of binary digits.
// Position of `encoded` in the base64 alphabet, from 0; -1 when it is not there; 0 for "".
int16_t get_base64(std::string_view encoded);
// The binary digits of a decimal number, at least six ("0" put in front); "" when the text holds
// anything but the digits 0-9 or the number does not fit in 64 bits. "" gives six zeros.
std::string DecToBin(std::string_view DecNum);
// The decimal digits of a number in binary digits; "" when the text holds anything but "0" and
// "1" or the number does not fit in 64 bits. "" gives "0".
std::string BinToDec(std::string_view BinNum);

}  // namespace qf
