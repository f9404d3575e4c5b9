#pragma once
// How the WebDAV client's failures become error kinds, in one place.
#include <curl/curl.h>

#include <string>

namespace velto::WebDAVErrors {

// A request libcurl could not finish: certificate failures (with a presented
// certificate) are untrustedCertificate, failures to reach or keep the server
// are connectionFailed, anything else passes on as a TransportError.
[[noreturn]] void throwTransportFailure(CURLcode code, const std::string& detail, const std::string& host,
                                        const std::string& presentedFingerprint);

// An answer outside 200-299 (0: no answer to judge): 404 notFound and 403
// permissionDenied naming `path`, 401 authenticationFailed, any other status
// server.
void checkStatus(long status, const std::string& path);

}  // namespace velto::WebDAVErrors
