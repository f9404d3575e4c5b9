#pragma once
#include <QList>
#include <QString>
#include <QTextLayout>

namespace velto {

// The colour emoji font the views draw emoji with (fontconfig's "emoji"
// choice, else a known colour emoji family); empty when none is installed.
const QString& emojiFamily();

// The emoji sequences of `text` (joined by U+200D, flags, keycaps, skin
// tones, emoji-style variation selectors, or emoji by default), each as a
// format that lays it out in the emoji font alone. Left to Qt's per-character
// font fallback, a sequence is torn apart: the font that maps U+FE0F (or
// U+200D) takes its neighbour too, and each part is shaped on its own.
QList<QTextLayout::FormatRange> emojiFormats(const QString& text);

}  // namespace velto
