#pragma once
#include <string>

#include "clients/FileSystemClient.h"
#include "model/FileItem.h"

// Checks shared by the batch operations and the engine that keep names from
// a server from reaching outside the folders a transfer works in.
namespace velto::PathContainment {

// A listed entry is followed only when its name is a plain name and its path
// is the listed folder's path with that name added.
bool isDirectChild(const std::string& folder, const FileItem& entry);

// Refuses (FileError) a local destination that is not a plain absolute path:
// together with the plan's name checks this keeps every write below the
// folder the user chose.
void requirePlainLocalPath(const std::string& path);

}  // namespace velto::PathContainment
