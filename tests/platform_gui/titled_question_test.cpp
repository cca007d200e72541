// A question under a title of its own shows outside text as it is: never as markup.
#include <gtest/gtest.h>

#include "platform/gui/message_boxes.h"
#include "support/modal_answerer.h"

namespace qf {
namespace {

TEST(TitledQuestion, ShowsTextAndTitleAsPlainTextAndReturnsTheAnswer) {
    test::ModalAnswerer answerer;
    answerer.answers = {"Yes", "No"};
    const std::string text = "<b>news</b>@club.example has asked\r\rWould you like to do this?";
    EXPECT_TRUE(ask_yes_no_box(nullptr, text, "Request - <b>news</b>@club.example"));
    EXPECT_FALSE(ask_yes_no_box(nullptr, text, ""));
    ASSERT_EQ(answerer.seen.size(), 2u);
    EXPECT_EQ(answerer.seen[0].title, "Request - <b>news</b>@club.example");
    EXPECT_TRUE(answerer.seen[0].plain_text);
    EXPECT_NE(answerer.seen[0].text.find("<b>news</b>@club.example"), std::string::npos);
    EXPECT_EQ(answerer.seen[1].title, "Quillfen");
}

}  // namespace
}  // namespace qf
