// A tick box whose caption wraps onto more lines when its window is narrower than the caption,
// the way a word-wrapping label does: a long caption in a large font no longer makes its dialog
// wider than the screen. Clicking anywhere on the caption ticks the box, as with any tick box.
#pragma once

#include <QCheckBox>

namespace qf {

class WrappingCheckBox : public QCheckBox {
    Q_OBJECT

  public:
    explicit WrappingCheckBox(const QString& text, QWidget* parent = nullptr);

    // The caption asks for at most this many of its font's average characters in a line (a longer
    // one wraps), and can narrow down to its longest word.
    static constexpr int kPreferredChars = 44;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

  private:
    // The room the box, its spacing and its margins take beside the caption's text.
    int chrome_width() const;
    // The caption's text laid out in `text_width` pixels.
    QSize text_size(int text_width) const;
    int longest_word_width() const;
};

}  // namespace qf
