// Outside text (mail headers, server replies, file and account names, list entries) as the
// program's widgets show it: always the characters it holds, never markup. Left to itself the
// toolkit takes a text that looks like markup for rich text wherever the text format is not fixed
// (tips, labels, input box prompts): such a text can make the program read local files or
// /dev/zero as images, lay out pictures of many gigabytes or tables nested hundreds deep, or draw
// words that are not there. Every widget that shows outside text goes through these.
#pragma once

#include <QPoint>
#include <QRect>
#include <QString>

class QLabel;
class QWidget;

namespace qf {

// The longest text a tip shows; the rest of a longer one is left out, as the tip is not where a
// message is read (its preview is).
inline constexpr qsizetype kPlainTipMaxChars = 2000;

// `text` with an invisible place to wrap in every run of more than 40 characters without a
// blank, so that a long name or a line of symbols wraps instead of widening its window past the
// screen.
QString with_wrap_points(const QString& text);

// `text` as the source of a tip that shows it as it is: escaped, with its line breaks and runs of
// blanks kept, long lines wrapped. Empty for an empty text (no tip).
QString plain_tip(const QString& text);

// `widget`'s tip showing `text` as it is (none for an empty text).
void set_plain_tip(QWidget* widget, const QString& text);

// Shows `text` as it is in a tip at `global_pos` over `widget`, for as long as the pointer stays
// in `rect` (in `widget`'s coordinates).
void show_plain_tip(const QPoint& global_pos, const QString& text, QWidget* widget, const QRect& rect);

// `text` for a reader that guesses whether a text is markup and shows it as plain text where it
// guesses not: the tray icon's tip, whichever kind of notification area shows it (the program's own
// tip, or the desktop's, which gets the text itself). An invisible word joiner after every "<" and
// "&" leaves nothing that can be taken for a tag or an entity; every other character stays.
QString never_markup(const QString& text);

// `label` showing `text` as it is.
void set_plain_text(QLabel* label, const QString& text);

// `text` as the caption of a frame, button or tick box: an "&" in it is shown, not taken as the
// mark of a keyboard shortcut.
QString plain_caption(const QString& text);

}  // namespace qf
