#pragma once
#include <QIcon>
#include <QString>
#include <cstddef>
#include <initializer_list>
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

// Loads, once per process and before any listing shows, what a listing's first icons cost: the MIME
// database, the folder's and a plain file's images at each of `sizes` (points, at `ratio`), one step
// per turn of the event loop. Read from the theme and scaled the first time they were painted, they
// took a frame or more of the first table or icon grid.
void prepareFileIcons(std::initializer_list<int> sizes, qreal ratio);

// How many keys the process-wide cache holds.
std::size_t fileIconCacheSize();

}  // namespace velto
