#pragma once
#include <QIcon>
#include <QString>
#include <cstddef>
#include <string>

#include "model/FileItem.h"

namespace velto {

// The key an item's icon is cached under: "/folder" for a folder, else the
// lower-cased extension of its name ("" when it has none).
QString fileIconKey(const FileItem& item);

// The item's icon from the desktop's icon theme for its content type (a
// folder, the type declared for its extension, or generic data). Looked up
// once per key for the life of the process; main thread only.
QIcon fileIcon(const FileItem& item);

// How many keys the process-wide cache holds.
std::size_t fileIconCacheSize();

}  // namespace velto
