// The program's layers, bottom to top: platform, core, the rules (scoring/ and rules/), mailcheck,
// archive, setup, app. A file includes only headers of its own layer and those below, and only a
// gui/ folder includes gui/ headers. The build's include roots stop most upward includes; this
// test also catches those of a header that nothing below happens to compile.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::map<std::string, int> kLayer = {
    {"platform", 0},  {"core", 1},    {"scoring", 2}, {"rules", 2},
    {"mailcheck", 3}, {"archive", 4}, {"setup", 5},   {"app", 6},
};

// The include lines of `src/` that go against the layers, as "file: line".
std::vector<std::string> upward_includes(const fs::path& src) {
    std::vector<std::string> found;
    const std::regex include_line(R"re(^\s*#\s*include\s*"((\w+)/[^"]*)")re");
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        const std::string rel = fs::relative(entry.path(), src).generic_string();
        const size_t slash = rel.find('/');
        if (slash == std::string::npos) continue;  // main.cpp sits above everything
        const auto own = kLayer.find(rel.substr(0, slash));
        if (own == kLayer.end()) {
            found.push_back(rel + ": a folder of no layer");
            continue;
        }
        const bool own_gui = rel.find("/gui/") != std::string::npos;
        std::ifstream in(entry.path());
        std::string line;
        std::smatch m;
        while (std::getline(in, line)) {
            if (!std::regex_search(line, m, include_line)) continue;
            const auto target = kLayer.find(m[2].str());
            if (target == kLayer.end()) continue;  // not one of ours
            const bool target_gui = m[1].str().find("/gui/") != std::string::npos;
            if (target->second > own->second || (target_gui && !own_gui)) found.push_back(rel + ": " + line);
        }
    }
    return found;
}

TEST(Layers, NoIncludeReachesUpward) {
    const fs::path src = fs::path(QF_SOURCE_ROOT) / "src";
    ASSERT_TRUE(fs::is_directory(src / "core"));
    for (const std::string& wrong : upward_includes(src)) ADD_FAILURE() << wrong;
}

// The check itself: an upward include, a gui header outside gui/, and allowed ones.
TEST(Layers, TheCheckFindsWhatGoesUpward) {
    const fs::path src = fs::temp_directory_path() / ("quillfen-layers-" + std::to_string(::getpid()));
    const auto write = [&](const std::string& rel, const std::string& text) {
        fs::create_directories((src / rel).parent_path());
        std::ofstream(src / rel) << text;
    };
    write("platform/a.cpp", "#include \"platform/b.h\"\n#include <string>\n");
    write("core/state.h", "#include \"mailcheck/check_cycle.h\"\n");
    write("mailcheck/check.cpp",
          "#include \"core/state.h\"\n#include \"scoring/x.h\"\n#include \"archive/gui/w.h\"\n");
    write("archive/gui/w.cpp", "#include \"platform/gui/tray.h\"\n  #  include \"setup/s.h\"\n");
    write("rules/r.cpp", "#include \"scoring/point_model.h\"\n");
    auto found = upward_includes(src);
    fs::remove_all(src);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"archive/gui/w.cpp:   #  include \"setup/s.h\"",
                                               "core/state.h: #include \"mailcheck/check_cycle.h\"",
                                               "mailcheck/check.cpp: #include \"archive/gui/w.h\""}));
}

}  // namespace
