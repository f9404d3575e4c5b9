#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "clients/FileSystemClient.h"
#include "model/Date.h"
#include "model/FileItem.h"

// Turns the text of an FTP folder listing into items. Pure: it never fails,
// and a line it cannot read is left out. Names are not checked here; the
// client drops the names that could leave the folder.
namespace velto::FTPListingParser {

// The machine-readable form ("type=file;size=1;modify=...; name").
std::vector<FileItem> parseMLSD(const std::string& text, const std::string& directory);

// The item of an MLST reply (every line of it, codes included) about
// `path`: its fact line, which starts with a space and names the path as the
// server spells it; the item is named after `path`. Nothing without one.
std::optional<FileItem> parseMLST(const std::string& reply, const std::string& path);

// The Unix long-listing form, else the DOS form, line by line. `now` places
// year-less Unix dates.
std::vector<FileItem> parseLIST(const std::string& text, const std::string& directory, Date now);

// The facts of each entry of a Unix long listing, by name (the first line of
// each name): its type, size, mode, and, where the line has all the columns,
// its link count, owner and group. A link's name is the part before " -> ".
std::map<std::string, ItemFacts> factsInLIST(const std::string& text, Date now);

// What a server tells of the item a listed link leads to.
struct LinkTarget {
  bool isDirectory = false;
  int64_t size = 0;
  std::optional<Date> modified;
};

// The commands of one request that asks a server about the items links lead
// to ("*": a refusal fails nothing): per link MLST for its kind, SIZE and MDTM
// (which open what the link leads to) for a file's size and date; SIZE wants
// the binary type first, and NOOP closes the row, as the library may send
// commands of its own after these.
std::vector<std::string> linkTargetCommands(const std::vector<std::string>& paths);

// What the replies of such a request (its reply lines, for `links` links)
// tell, one entry per link in the order given: nothing where the server
// could not tell (a link that leads nowhere, or a folder on a server whose
// MLST describes the link itself), and nothing at all when the replies can't
// be matched to the commands.
std::vector<std::optional<LinkTarget>> parseLinkTargets(const std::string& replies, size_t links);

// The links of a Unix long listing, by name, with the target each shows after
// " -> " (as the server stored it: relative or absolute).
std::map<std::string, std::string> linkTargetsInLIST(const std::string& text, Date now);

}  // namespace velto::FTPListingParser
