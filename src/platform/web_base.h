// The base address of the maker's web site (help pages, version file, crash form, ...). Packagers
// set it at build time; tests point it elsewhere through QUILLFEN_WEB_BASE. While it is the
// reserved ".invalid" default the program has no web site to talk to and sends nothing.
#pragma once

#include <string>
#include <string_view>

namespace qf {

// QUILLFEN_WEB_BASE when it holds an http(s) address with a host, else the build-time default;
// never ends in "/".
std::string web_base();

// True when `base` names no reachable site: empty, not an http(s) address, or a host under the
// reserved ".invalid" name.
bool web_base_is_offline(std::string_view base);

// web_base_is_offline(web_base()).
bool web_site_offline();

// The address of `path` (which starts with "/") on the site at `base`.
std::string web_address(std::string_view base, std::string_view path);

}  // namespace qf
