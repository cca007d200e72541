// The help and instruction pages. With a web site they are its pages; while the program has none
// (the ".invalid" default of the web base) they are the HTML pages shipped with the program, in a
// "help" folder beside it (the build's program folder) or in share/quillfen/help of the prefix it
// is installed under, under the same paths as on the site ("/qf17/help.html" is
// help/qf17/help.html). A page that is neither is not offered.
#pragma once

#include <string>
#include <string_view>

namespace qf {

// The folder of shipped help pages for the program in `program_dir`; "" when there is none.
std::string help_pages_folder(const std::string& program_dir);

// The shipped file of a site path ("/csv.html", "/account.html?ic": the query only told the site
// where the reader came from); "" when `folder` holds no such page or the path leaves the folder.
std::string shipped_help_file(const std::string& folder, std::string_view path);

// What opens the page at `path`: its address on the site at `web_base` while that is a site, else
// the shipped file as a file: URL; "" when there is no such page.
std::string help_page_address(std::string_view web_base, const std::string& folder, std::string_view path);

}  // namespace qf
