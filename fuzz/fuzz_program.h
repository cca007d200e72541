// The program's shared state for the fuzz targets that drive the program's rules: as the check
// runs it, with the real clock, the Qt event pump and the system's random source.
#pragma once

#include <QCoreApplication>

#include "core/program_state.h"
#include "fuzz_support.h"
#include "platform/services.h"
#include "support/real_program.h"

namespace qf::fuzz {

using ProgramState = test::RealProgram;

// The user's own address and domain, as an account gives them, under the US rules.
inline void set_home_account(Main& m) {
    m.us_or_aus = 1;
    m.account.users_email = "me@home.test";
    m.account.user_domain = "home.test";
}

// The Qt application the event pump delivers through; made once per process.
inline void ensure_application() {
    static int argc = 1;
    static char name[] = "quillfen-fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// What a target's rig starts from: a private folder, the program's state, and the Qt application
// its event pump delivers through.
struct ProgramRig {
    PrivateFolder folder;
    ProgramState program;
    ProgramRig() { ensure_application(); }
};

// A class-C list for the rules that look relay addresses up in it (data.bin beside the program):
// a few networks of the seeds' Received lines, as 4-byte records.
inline void write_class_c_list(const PrivateFolder& folder, Main& m) {
    static constexpr unsigned char kRecords[] = {81,  2,  69,  5, 203, 0,  113, 3,
                                                 198, 51, 100, 9, 12,  34, 56,  2};
    folder.write("data.bin", std::string_view(reinterpret_cast<const char*>(kRecords), sizeof kRecords));
    m.info.program_folder = folder.path();
}

}  // namespace qf::fuzz
