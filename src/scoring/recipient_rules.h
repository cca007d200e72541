// Recovered-message marks, attachment names, recipient counts and the own address.
// Scores nothing yet: the rules of this step are still to be written.
#pragma once

namespace qf {

struct Main;

void check_recovered_marker(Main& m);
void check_attachments(Main& m);
void check_recipient_counts(Main& m);
void check_addressed_to_me(Main& m);

}  // namespace qf
