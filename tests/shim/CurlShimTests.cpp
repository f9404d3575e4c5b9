#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "shim/CurlShim.h"

namespace velto::test {
namespace {

// Ties one easy handle to a scope, so it is released even when a failed ASSERT returns early.
struct Handle {
  Handle() : curl(curl_easy_init()) {}
  ~Handle() { curl_easy_cleanup(curl); }
  CURL* curl;
};

// Serves as both write and header callback. The data has no terminating zero, hence the explicit
// length, and any return value other than the full byte count would make libcurl stop with an
// error.
size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

struct Source {
  std::string bytes;
  size_t offset = 0;
};

// Hands out the next piece, and returns 0 once the source is used up, which libcurl takes as the
// end of the upload. With 300,000 bytes and a buffer of 65,536, four calls fill the buffer, the
// fifth gives 37,856 and the sixth gives 0.
size_t supply(char* buffer, size_t size, size_t count, void* user) {
  auto* source = static_cast<Source*>(user);
  size_t n = std::min(size * count, source->bytes.size() - source->offset);
  source->bytes.copy(buffer, n, source->offset);
  source->offset += n;
  return n;
}

struct Progress {
  int calls = 0;
  curl_off_t largest = 0;
  int answer = 0;
};

// Keeps the larger of both directions, so one record fits downloads and uploads. A return value
// other than 0 tells libcurl to abort.
int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* progress = static_cast<Progress*>(user);
  ++progress->calls;
  progress->largest = std::max({progress->largest, downloaded, uploaded});
  return progress->answer;
}

TEST(CurlShimTest, AFreshHandleHasNoResponseCode) {
  Handle handle;
  EXPECT_EQ(vt_response_code(handle.curl), 0);
}

TEST(CurlShimTest, CallbacksAndOptionsReachTheLibrary) {
  ScratchDir dir;
  const std::string bytes = randomBytes(300'000);
  writeFile(dir / "in", bytes);

  Handle handle;
  std::string url = "file://" + (dir / "in").string();
  std::string received;
  Progress progress;
  EXPECT_EQ(vt_setopt_string(handle.curl, CURLOPT_URL, url.c_str()), CURLE_OK);
  EXPECT_EQ(vt_set_write(handle.curl, collect, &received), CURLE_OK);
  EXPECT_EQ(vt_set_progress(handle.curl, onProgress, &progress), CURLE_OK);
  // A range through the 64-bit setter: the transfer starts at that offset.
  EXPECT_EQ(vt_setopt_int64(handle.curl, CURLOPT_RESUME_FROM_LARGE, 100'000), CURLE_OK);
  ASSERT_EQ(curl_easy_perform(handle.curl), CURLE_OK);
  EXPECT_TRUE(received == bytes.substr(100'000));
  EXPECT_GT(progress.calls, 0);
  // Progress counts the bytes moved by this transfer, not the position in the file: 300,000 less
  // the 100,000 skipped.
  EXPECT_EQ(progress.largest, 200'000);

  // Upload through the read callback.
  curl_easy_reset(handle.curl);
  Source source{bytes};
  std::string target = "file://" + (dir / "out").string();
  vt_setopt_string(handle.curl, CURLOPT_URL, target.c_str());
  EXPECT_EQ(vt_setopt_long(handle.curl, CURLOPT_UPLOAD, 1), CURLE_OK);
  EXPECT_EQ(vt_set_read(handle.curl, supply, &source), CURLE_OK);
  ASSERT_EQ(curl_easy_perform(handle.curl), CURLE_OK);
  EXPECT_TRUE(readFile(dir / "out") == bytes);
}

TEST(CurlShimTest, AProgressCallbackThatAnswersOneAbortsTheTransfer) {
  ScratchDir dir;
  writeFile(dir / "in", randomBytes(1 << 20));
  Handle handle;
  std::string url = "file://" + (dir / "in").string();
  std::string received;
  Progress progress{.answer = 1};
  vt_setopt_string(handle.curl, CURLOPT_URL, url.c_str());
  vt_set_write(handle.curl, collect, &received);
  vt_set_progress(handle.curl, onProgress, &progress);
  EXPECT_EQ(curl_easy_perform(handle.curl), CURLE_ABORTED_BY_CALLBACK);
  // Some bytes may arrive before the abort takes effect, so only a shortfall from the full 1 MiB
  // is required.
  EXPECT_LT(received.size(), size_t{1} << 20);
}

TEST(CurlShimTest, TheHeaderCallbackReceivesTheReplyLines) {
  ScratchDir dir;
  writeFile(dir / "in", randomBytes(4321));
  Handle handle;
  std::string url = "file://" + (dir / "in").string();
  std::string headers;
  vt_setopt_string(handle.curl, CURLOPT_URL, url.c_str());
  // Without a body, libcurl still describes a local file in header lines, its size among them.
  vt_setopt_long(handle.curl, CURLOPT_NOBODY, 1);
  EXPECT_EQ(vt_set_header(handle.curl, collect, &headers), CURLE_OK);
  ASSERT_EQ(curl_easy_perform(handle.curl), CURLE_OK);
  EXPECT_NE(headers.find("Content-Length: 4321"), std::string::npos) << headers;
}

}  // namespace
}  // namespace velto::test
