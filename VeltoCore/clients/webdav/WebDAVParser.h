#pragma once
#include <expat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/FileItem.h"

namespace velto {

// Reads the multistatus body of a PROPFIND answer into FileItems: the href of
// each response, the collection marker, getcontentlength, getlastmodified and
// creationdate. Elements are matched by local name, whatever their namespace.
// Parsing never fails: at the first XML error it stops and keeps the entries
// finished so far.
class WebDAVParser {
 public:
  static std::vector<FileItem> parse(std::string_view body);

  // The same parse fed piece by piece, so a body need not be held whole.
  WebDAVParser();
  ~WebDAVParser();
  WebDAVParser(const WebDAVParser&) = delete;
  WebDAVParser& operator=(const WebDAVParser&) = delete;
  void feed(const char* data, size_t size);
  std::vector<FileItem> finish();

  // The property readers, shared with the tests' expectations. A length that
  // is no number, too large or below zero reads as 0 (unknown).
  static int64_t readContentLength(std::string_view value);
  static std::optional<Date> readRFC1123(std::string_view value);
  static std::optional<Date> readISO8601(std::string_view value);
  // The path an href names: its URL path with the percent-encoding removed,
  // normalised.
  static std::string pathOfHref(std::string_view href);
  // The code of a status line ("HTTP/1.1 423 Locked" gives 423); nothing
  // when the text is no status line.
  static std::optional<long> readStatusLine(std::string_view value);
  // The codes of the status elements of a multistatus body, in document
  // order (a response's own and its propstats'), as far as it parses.
  static std::vector<long> statusesIn(std::string_view body);

 private:
  struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
  };
  static void onStart(void* self, const XML_Char* name, const XML_Char** attributes);
  static void onEnd(void* self, const XML_Char* name);
  static void onCharacters(void* self, const XML_Char* data, int length);
  void finishEntry();

  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser_;
  bool stopped_ = false;
  std::vector<FileItem> items_;
  std::vector<long> statuses_;
  std::string text_;
  std::string href_;
  bool isCollection_ = false;
  int64_t size_ = 0;
  std::optional<Date> modified_;
  std::optional<Date> created_;
};

}  // namespace velto
