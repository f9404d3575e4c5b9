#pragma once
#include <string>
#include <vector>

#include "model/Date.h"
#include "model/FileItem.h"

// Turns the text of an FTP folder listing into items. Pure: it never fails,
// and a line it cannot read is left out. Names are not checked here; the
// client drops the names that could leave the folder.
namespace velto::FTPListingParser {

// The machine-readable form ("type=file;size=1;modify=...; name").
std::vector<FileItem> parseMLSD(const std::string& text, const std::string& directory);

// The Unix long-listing form, else the DOS form, line by line. `now` places
// year-less Unix dates.
std::vector<FileItem> parseLIST(const std::string& text, const std::string& directory, Date now);

}  // namespace velto::FTPListingParser
