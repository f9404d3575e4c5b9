/*
 * Forwards calls with fixed argument types to libcurl's variadic functions. A variadic call does
 * not convert its argument to the type an option expects, so each wrapper's parameter type does
 * that before the call.
 */
#include "shim/CurlShim.h"

extern "C" {

// For options that libcurl reads as a long. Those that take a curl_off_t, such as the large file
// sizes, belong in vt_setopt_int64, because long has only 32 bits on some platforms.
CURLcode vt_setopt_long(CURL* handle, CURLoption option, long value) { return curl_easy_setopt(handle, option, value); }

CURLcode vt_setopt_int64(CURL* handle, CURLoption option, curl_off_t value) {
  return curl_easy_setopt(handle, option, value);
}

CURLcode vt_setopt_string(CURL* handle, CURLoption option, const char* value) {
  return curl_easy_setopt(handle, option, value);
}

CURLcode vt_setopt_slist(CURL* handle, CURLoption option, curl_slist* list) {
  return curl_easy_setopt(handle, option, list);
}

// libcurl keeps just the two pointers, so user must stay valid for as long as a transfer on this
// handle can call back.
CURLcode vt_set_write(CURL* handle, vt_write_callback callback, void* user) {
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, callback);
  return curl_easy_setopt(handle, CURLOPT_WRITEDATA, user);
}

CURLcode vt_set_read(CURL* handle, vt_read_callback callback, void* user) {
  curl_easy_setopt(handle, CURLOPT_READFUNCTION, callback);
  return curl_easy_setopt(handle, CURLOPT_READDATA, user);
}

CURLcode vt_set_header(CURL* handle, vt_header_callback callback, void* user) {
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, callback);
  return curl_easy_setopt(handle, CURLOPT_HEADERDATA, user);
}

CURLcode vt_set_progress(CURL* handle, vt_progress_callback callback, void* user) {
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, callback);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, user);
  // libcurl makes no progress calls while this option is at its default of 1. The L suffix
  // matters, as the library reads a long here.
  return curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
}

CURLcode vt_set_ssl_ctx(CURL* handle, vt_ssl_ctx_callback callback, void* user) {
  curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, callback);
  return curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, user);
}

long vt_response_code(CURL* handle) {
  long code = 0;
  if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) return 0;
  return code;
}

long vt_new_connections(CURL* handle) {
  long count = 0;
  // A failed query also gives 0, so 0 alone does not prove that a connection was reused.
  if (curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &count) != CURLE_OK) return 0;
  return count;
}

}  // extern "C"
