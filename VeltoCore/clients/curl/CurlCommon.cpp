/*
 * Start-up, header lists, URL escaping and TLS settings for libcurl handles; the TLS part
 * registers a callback that hands OpenSSL's context to the caller's certificate check.
 */
#include "clients/curl/CurlCommon.h"

#include <mutex>
#include <new>

#include "model/Text.h"
#include "shim/CurlShim.h"

namespace velto::CurlCommon {

namespace {

CURLcode onTlsContext(CURL*, void* sslContext, void* user) {
  static_cast<CertificateCheck*>(user)->install(static_cast<SSL_CTX*>(sslContext));
  return CURLE_OK;
}

}  // namespace

void initialiseOnce() {
  // Threads arriving together wait here until the first has finished the set-up.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

void append(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) throw std::bad_alloc();
  (void)list.release();
  // For a non-empty list the append returns the same head, so without the release above, reset
  // would free the list it is about to hold.
  list.reset(grown);
}

std::string percentEncode(std::string_view text, std::string_view kept) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // A NUL is escaped even if `kept` contains one; a space gives "%20", the UTF-8 bytes C3 A9
    // give "%C3%A9".
    bool keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                (c != 0 && kept.find(ch) != std::string_view::npos);
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += hexText(&c, 1, HexCase::upper);
    }
  }
  return out;
}

void setUpTls(CURL* handle, CertificateCheck& check) {
  vt_setopt_long(handle, CURLOPT_SSL_VERIFYPEER, 1);
  // A pin names the certificate itself, so the host name is not asked for.
  vt_setopt_long(handle, CURLOPT_SSL_VERIFYHOST, check.pin ? 0 : 2);
  vt_set_ssl_ctx(handle, onTlsContext, &check);
}

}  // namespace velto::CurlCommon
