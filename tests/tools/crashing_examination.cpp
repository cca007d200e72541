// The program itself, built for tests with one change: when the environment names a crash mark
// (QUILLFEN_TEST_CRASH_MARK), a message whose raw text holds it crashes its examination the way a
// reader that recursed once per token of a crafted header once did, by overflowing the stack on
// the check's thread. Without the variable it is the program as it ships.
//
// The check's calls of the scoring chain go through __wrap_ below (see tests/CMakeLists.txt): the
// program's code is linked in statically, so the wrap reaches exactly the check's own call.
#include <cstdlib>
#include <string>

#include "core/program_state.h"
#include "mailcheck/scoring_chain.h"
#include "support/stack_overflow.h"

extern "C" void __real__ZN2qf17run_scoring_chainERNS_4MainERNS_14ScoringContextE(qf::Main& m,
                                                                                 qf::ScoringContext& ctx);

extern "C" void __wrap__ZN2qf17run_scoring_chainERNS_4MainERNS_14ScoringContextE(qf::Main& m,
                                                                                 qf::ScoringContext& ctx) {
    static const char* const mark = std::getenv("QUILLFEN_TEST_CRASH_MARK");
    if (mark != nullptr && *mark != '\0' && m.message.message_raw.find(mark) != std::string::npos)
        qf::test::overflow_stack();
    __real__ZN2qf17run_scoring_chainERNS_4MainERNS_14ScoringContextE(m, ctx);
}
