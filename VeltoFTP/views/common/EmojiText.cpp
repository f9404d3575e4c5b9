#include "views/common/EmojiText.h"

#include <unicode/uchar.h>

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QRawFont>
#include <QTextBoundaryFinder>
#include <QTextCharFormat>
#include <algorithm>

namespace velto {

namespace {

constexpr char32_t zeroWidthJoiner = 0x200D;
constexpr char32_t textStyle = 0xFE0E;
constexpr char32_t emojiStyle = 0xFE0F;
constexpr char32_t keycap = 0x20E3;

bool isVariationSelector(char32_t c) { return c >= 0xFE00 && c <= 0xFE0F; }
bool isTag(char32_t c) { return c >= 0xE0020 && c <= 0xE007F; }

const QRawFont& emojiFont() {
  static const QRawFont font = emojiFamily().isEmpty() ? QRawFont() : QRawFont::fromFont(QFont(emojiFamily()));
  return font;
}

// Whether a grapheme cluster shows as an emoji picture rather than as text.
bool showsAsEmoji(const QList<uint>& cluster) {
  const char32_t first = cluster.front();
  if (!u_hasBinaryProperty(static_cast<UChar32>(first), UCHAR_EMOJI) &&
      !u_hasBinaryProperty(static_cast<UChar32>(first), UCHAR_EXTENDED_PICTOGRAPHIC))
    return false;
  if (cluster.contains(textStyle)) return false;
  if (u_hasBinaryProperty(static_cast<UChar32>(first), UCHAR_EMOJI_PRESENTATION)) return true;
  return std::any_of(cluster.begin() + 1, cluster.end(), [](uint c) {
    return c == emojiStyle || c == zeroWidthJoiner || c == keycap || isTag(c) ||
           u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_MODIFIER);
  });
}

// Only what the emoji font draws whole goes to it; the rest keeps the fallback.
bool emojiFontHas(const QList<uint>& cluster) {
  const QRawFont& font = emojiFont();
  return std::all_of(cluster.begin(), cluster.end(),
                     [&](uint c) { return isVariationSelector(c) || font.supportsCharacter(c); });
}

}  // namespace

const QString& emojiFamily() {
  static const QString family = [] {
    const QStringList candidates{QFontInfo(QFont(QStringLiteral("emoji"))).family(), QStringLiteral("Noto Color Emoji"),
                                 QStringLiteral("Twemoji"), QStringLiteral("JoyPixels"),
                                 QStringLiteral("EmojiOne Color")};
    for (const QString& name : candidates)
      if (QFontDatabase::hasFamily(name) && QRawFont::fromFont(QFont(name)).supportsCharacter(0x1F600u)) return name;
    return QString();
  }();
  return family;
}

QList<QTextLayout::FormatRange> emojiFormats(const QString& text) {
  QList<QTextLayout::FormatRange> ranges;
  // Every emoji sequence holds a surrogate (U+1Fxxx), a symbol of U+2000 to
  // U+2BFF or U+FE0F: most lines, CJK text among them, have none.
  if (emojiFamily().isEmpty() || std::none_of(text.begin(), text.end(), [](QChar c) {
        return c.isSurrogate() || (c.unicode() >= 0x2000 && c.unicode() < 0x2C00) || c.unicode() == 0xFE0F;
      }))
    return ranges;
  QTextCharFormat format;
  format.setFontFamilies(QStringList{emojiFamily()});
  // Merging would hand a character the font lacks (U+FE0F) to another font,
  // splitting the sequence; the shaper hides the selector instead.
  format.setFontStyleStrategy(QFont::NoFontMerging);
  QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
  for (qsizetype start = 0, end = clusters.toNextBoundary(); end > 0; start = end, end = clusters.toNextBoundary()) {
    const QList<uint> cluster = QStringView(text).mid(start, end - start).toUcs4();
    if (cluster.isEmpty() || !showsAsEmoji(cluster) || !emojiFontHas(cluster)) continue;
    // Neighbouring emoji share one range, so they make one item.
    if (!ranges.isEmpty() && ranges.back().start + ranges.back().length == start) {
      ranges.back().length += static_cast<int>(end - start);
    } else {
      QTextLayout::FormatRange range;
      range.start = static_cast<int>(start);
      range.length = static_cast<int>(end - start);
      range.format = format;
      ranges << range;
    }
  }
  return ranges;
}

}  // namespace velto
