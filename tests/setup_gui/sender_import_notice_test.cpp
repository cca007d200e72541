// The notice before a known-sender import: its texts, and OK lets the import go on.
#include "setup/gui/sender_import_notice.h"

#include <gtest/gtest.h>

#include "setup/sender_import.h"
#include "support/modal_answerer.h"

namespace qf {
namespace {

TEST(SenderImportNotice, ShowsTheWarningsAndClosesOnOk) {
    test::ModalAnswerer answerer;
    answerer.answers = {"OK"};
    show_sender_import_notice(nullptr, [] {});
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].kind, "senderswarning");
    EXPECT_EQ(answerer.seen[0].title, kImportNoticeCaption);
    EXPECT_EQ(answerer.seen[0].text, std::string(kImportNoticeHeading) + "\n" + kImportNoticeAliases + "\n" +
                                         kImportNoticeNoFiltering + "\n");
}

}  // namespace
}  // namespace qf
