#pragma once
// What the two curl-based clients (FTP, WebDAV) do the same way.
#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

#include "clients/CertificateCheck.h"

namespace velto::CurlCommon {

// libcurl's process-wide set-up, done once before the first handle is made.
void initialiseOnce();

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Adds a copy of the line to the list; throws std::bad_alloc.
void append(Slist& list, const std::string& line);

// Escapes every byte as "%XX" (upper case) except ASCII letters and digits and
// the characters in `kept`.
std::string percentEncode(std::string_view text, std::string_view kept);

// The TLS set-up of a handle: peer verification stays on, and `check` runs in
// every handshake before any request byte. Without a pin the normal chain and
// host-name checks decide; with one exactly the pinned certificate passes,
// whatever its chain or name. `check` must outlive the handle's connections.
void setUpTls(CURL* handle, CertificateCheck& check);

}  // namespace velto::CurlCommon
