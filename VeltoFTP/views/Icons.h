#pragma once
#include <QIcon>
#include <QStringList>
#include <string_view>

namespace velto::icons {

// The icon theme the application draws with, whatever the desktop's own is.
inline constexpr const char* themeName = "Adwaita";

// Points Qt at the freedesktop icon theme "Adwaita" (fallback "hicolor") on
// every platform, the offscreen one included, so that every screen draws the
// same icons. Call once, after the application object exists.
void install();

// The freedesktop icon names drawn for one of the application's symbol names
// (such as "server.rack" or "arrow.triangle.2.circlepath"), best first; empty
// for a symbol without a mapping.
QStringList themeNames(std::string_view symbol);

// The icon of a symbol name: the first of its theme names the theme has, else
// the theme's "image-missing".
QIcon symbol(std::string_view symbol);

}  // namespace velto::icons
