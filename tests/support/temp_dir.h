// A private temporary folder that is removed with everything in it when the test ends.
#pragma once

#include <QTemporaryDir>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qf::test {

class TempDir {
public:
    TempDir() { dir_.setAutoRemove(true); }
    std::string path() const { return dir_.path().toStdString(); }
    std::string file(const std::string& name) const { return path() + "/" + name; }

private:
    QTemporaryDir dir_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// The lines of a text whose every line ends in CR LF; `complete` is false when the text has
// something after its last CR LF.
inline std::vector<std::string> split_crlf(const std::string& s, bool* complete = nullptr) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t pos; (pos = s.find("\r\n", start)) != std::string::npos; start = pos + 2)
        lines.push_back(s.substr(start, pos - start));
    if (complete) *complete = start == s.size();
    return lines;
}

}  // namespace qf::test
