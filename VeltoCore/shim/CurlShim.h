#pragma once
// Plain, fixed-type entry points to libcurl's easy interface, so that the FTP
// clients and the updater never call the variadic curl_easy_setopt themselves. They hold no
// state and only forward.
#include <curl/curl.h>

extern "C" {

using vt_write_callback = size_t (*)(char* data, size_t size, size_t count, void* user);
using vt_read_callback = size_t (*)(char* buffer, size_t size, size_t count, void* user);
using vt_header_callback = size_t (*)(char* line, size_t size, size_t count, void* user);
using vt_progress_callback = int (*)(void* user, curl_off_t downloadTotal, curl_off_t downloaded,
                                     curl_off_t uploadTotal, curl_off_t uploaded);
// Receives the TLS library's context (an OpenSSL SSL_CTX*) before each handshake.
using vt_ssl_ctx_callback = CURLcode (*)(CURL* handle, void* sslContext, void* user);

CURLcode vt_setopt_long(CURL* handle, CURLoption option, long value);
CURLcode vt_setopt_int64(CURL* handle, CURLoption option, curl_off_t value);
// The library copies the text.
CURLcode vt_setopt_string(CURL* handle, CURLoption option, const char* value);
// The list must outlive the transfer.
CURLcode vt_setopt_slist(CURL* handle, CURLoption option, curl_slist* list);

// Each sets the callback, then its user data; the result is that of the last setting.
CURLcode vt_set_write(CURL* handle, vt_write_callback callback, void* user);
CURLcode vt_set_read(CURL* handle, vt_read_callback callback, void* user);
CURLcode vt_set_header(CURL* handle, vt_header_callback callback, void* user);
// Also switches progress calls on (CURLOPT_NOPROGRESS = 0).
CURLcode vt_set_progress(CURL* handle, vt_progress_callback callback, void* user);
// The TLS set-up hook through which certificates are pinned.
CURLcode vt_set_ssl_ctx(CURL* handle, vt_ssl_ctx_callback callback, void* user);

// The last response code the server sent; 0 when there was none.
long vt_response_code(CURL* handle);
// How many new connections the last transfer opened; 0 when it reused one.
long vt_new_connections(CURL* handle);

}  // extern "C"
