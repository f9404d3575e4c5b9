#pragma once
// An update feed on the real HTTPS test server, signed by a key made for the test.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <memory>
#include <string>

#include "TestSupport.h"
#include "updater/UpdateCheck.h"

namespace velto::test {

inline std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// An Ed25519 key pair made for the test.
class SigningKey {
 public:
  SigningKey() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                        EVP_PKEY_CTX_free);
    EVP_PKEY* made = nullptr;
    EXPECT_EQ(EVP_PKEY_keygen_init(context.get()), 1);
    EXPECT_EQ(EVP_PKEY_keygen(context.get(), &made), 1);
    key_.reset(made);
  }
  std::string publicKey() const {
    std::string raw(32, '\0');
    size_t length = raw.size();
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &length), 1);
    return base64(raw);
  }
  std::string sign(const std::string& data) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::string signature(64, '\0');
    size_t length = signature.size();
    EXPECT_EQ(EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()), 1);
    EXPECT_EQ(EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                             reinterpret_cast<const unsigned char*>(data.data()), data.size()),
              1);
    return base64(signature);
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
};

// A folder of its own on the Apache HTTPS server holding feed.json and the
// update file; `source` reads it, trusting the test server's certificate.
class UpdateFeed {
 public:
  UpdateFeed()
      : name_(uniqueName("updates")), serverFolder_(std::filesystem::path(requireEnv("VELTO_DAV_ROOT")) / name_) {
    std::filesystem::create_directories(serverFolder_);
    base_ = "https://" + requireEnv("VELTO_DAV_USER") + ":" + requireEnv("VELTO_DAV_PASSWORD") +
            "@127.0.0.1:" + std::to_string(requirePort("VELTO_DAVS_PORT")) + "/" + name_ + "/";
    source_ = {base_ + "feed.json", key_.publicKey(), requireEnv("VELTO_DAV_CERT")};
  }
  ~UpdateFeed() { std::filesystem::remove_all(serverFolder_); }
  UpdateFeed(const UpdateFeed&) = delete;
  UpdateFeed& operator=(const UpdateFeed&) = delete;

  // Offers `file` as `version`; the file lies at `url` (by default beside the feed).
  void publish(const std::string& version, const std::string& file, const std::string& signature,
               const std::string& url = {}) {
    writeFile(serverFolder_ / "VeltoFTP-update.tar.gz", file);
    writeFile(serverFolder_ / "feed.json", R"({"version":")" + version + R"(","url":")" +
                                               (url.empty() ? base_ + "VeltoFTP-update.tar.gz" : url) +
                                               R"(","signature":")" + signature + R"("})");
  }
  // The file signed by the feed's own key.
  void publishSigned(const std::string& version, const std::string& file) { publish(version, file, key_.sign(file)); }

  const SigningKey& key() const { return key_; }
  const UpdateSource& source() const { return source_; }
  const std::string& name() const { return name_; }

 private:
  SigningKey key_;
  std::string name_;
  std::filesystem::path serverFolder_;
  std::string base_;
  UpdateSource source_;
};

}  // namespace velto::test
