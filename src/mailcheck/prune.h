// Pruning of the spam folder: archive files older than `keep_spam_for` days are deleted, with
// their rows of the spam list. Called after every check; it does its work on about one call in ten.
#pragma once

#include <ctime>
#include <string>

namespace qf {

struct Main;

// What pruning needs of the spam list.
class SpamListRows {
  public:
    virtual ~SpamListRows() = default;
    // Removes the row whose id is exactly `message_id` (not one that merely begins with it);
    // false when there is no such row.
    virtual bool remove_row(const std::string& message_id) = 0;
};

// Day boundaries between two moments: the difference of their local calendar dates in days.
int calendar_days_between(std::time_t earlier, std::time_t later);

// Deletes every archive file of the spam folder (a file named `<id>.eml` with an id the archive
// writer makes, see is_archive_id; no other file) whose age in calendar days is at least
// `keep_spam_for`, and removes its row from `list`. Does nothing when `keep_spam_for` is below 1,
// on nine calls in ten (random draw), or when called again while it delivers events.
void prune_mail(Main& m, SpamListRows& list);

}  // namespace qf
