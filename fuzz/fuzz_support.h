// What the fuzz targets share: a private folder for the files a target reads, a reader of the
// fuzzer's bytes and the checks of the properties a target holds its code to.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace qf::fuzz {

// Stops the target with a message when a property it checks does not hold (the fuzzer keeps the
// input as a crash).
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}
#define QF_FUZZ_CHECK(cond)                   \
    do {                                      \
        if (!(cond)) ::qf::fuzz::fail(#cond); \
    } while (false)

// A folder of the process's own under the system's temporary folder, removed at exit.
class PrivateFolder {
  public:
    PrivateFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qf-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) fail("no temporary folder");
        path_ = pattern;
    }
    ~PrivateFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

    // Puts `bytes` into the file `name`, replacing what it held.
    void write(std::string_view name, std::string_view bytes) const {
        std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) fail("could not write a file in the private folder");
    }

  private:
    std::string path_;
};

// The fuzzer's bytes taken from the front: small choices first, the rest as text.
class Bytes {
  public:
    Bytes(const uint8_t* data, size_t size) : data_(reinterpret_cast<const char*>(data)), size_(size) {}

    uint8_t byte() {
        if (pos_ >= size_) return 0;
        return static_cast<uint8_t>(data_[pos_++]);
    }
    // Up to `n` bytes (fewer at the end).
    std::string_view take(size_t n) {
        n = std::min(n, size_ - pos_);
        const std::string_view out(data_ + pos_, n);
        pos_ += n;
        return out;
    }
    std::string_view rest() { return take(size_ - pos_); }
    bool empty() const { return pos_ >= size_; }

  private:
    const char* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing above
// U+10FFFF.
inline bool well_formed_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            n = 1, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

inline std::string_view as_text(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace qf::fuzz
