/*
 * Turns a file's size and modification date into the text shown for them, using the default
 * locale's number and time formats.
 */
#include "views/pane/FileCells.h"

#include <QDateTime>
#include <QLocale>
#include <cmath>

namespace velto {

QString formatByteCount(int64_t bytes) {
  if (bytes == 0) return QStringLiteral("Zero KB");
  if (bytes == 1) return QStringLiteral("1 byte");
  if (bytes < 1000) return QStringLiteral("%1 bytes").arg(bytes);
  static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  static const int digits[] = {0, 1, 2, 2, 2, 2};
  double value = static_cast<double>(bytes);
  // The first pass of the loop divides at once and makes this 0, the index of KB. 1,500,000
  // becomes 1500 KB, which is too large, then 1.5 MB.
  int unit = -1;
  // Moves up a unit while the rounded figure would reach 1000 (999,500 bytes
  // is "1 MB", not "1000 KB").
  for (;;) {
    value /= 1000.0;
    ++unit;
    double scale = std::pow(10.0, digits[unit]);
    // EB is the last unit, so the loop must stop there; the largest int64_t is about 9.2 EB.
    if (unit == 5 || std::round(value * scale) / scale < 1000.0) break;
  }
  QLocale locale;
  QString number = locale.toString(value, 'f', digits[unit]);
  // Only figures with decimals lose their trailing zeros; without this test "100" KB would shrink
  // to "1".
  if (digits[unit] > 0) {
    QString point = locale.decimalPoint();
    while (number.endsWith(QLatin1Char('0'))) number.chop(1);
    if (number.endsWith(point)) number.chop(point.size());
  }
  return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString formatModified(const std::optional<Date>& modified) {
  if (!modified) return QStringLiteral("--");
  auto milliseconds = static_cast<qint64>(std::llround(modified->unixTime() * 1000.0));
  QDateTime when = QDateTime::fromMSecsSinceEpoch(milliseconds).toLocalTime();
  QLocale locale;
  return locale.toString(when.date(), QStringLiteral("d MMM yyyy")) + QLatin1Char(' ') +
         locale.toString(when.time(), QLocale::ShortFormat);
}

}  // namespace velto
