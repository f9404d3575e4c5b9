#include "state/stores/Keyring.h"

#include <libsecret/secret.h>

#include <QString>
#include <memory>

#include "model/VeltoError.h"

namespace velto::Keyring {

namespace {

// Matches on service and account alone, so that an item another tool stored
// under the same two attributes is found and replaced too.
const SecretSchema schema = {"com.orvandel.VeltoFTP.connection",
                             SECRET_SCHEMA_DONT_MATCH_NAME,
                             {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                              {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                              {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                             0,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr};

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

VeltoError unavailable(const char* action, const GError* error) {
  std::string text = std::string(action) + ": the desktop keyring (Secret Service) is not available or stays locked.";
  if (error && error->message && *error->message) text += std::string(" ") + error->message;
  return VeltoError::invalidConfiguration(std::move(text));
}

}  // namespace

void store(const Uuid& connection, const std::string& password, const std::string& label) {
  const std::string account = connection.text();
  ValuePtr value(secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain"));
  GError* raw = nullptr;
  gboolean stored =
      secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, &raw,
                                        "service", service, "account", account.c_str(), nullptr);
  ErrorPtr error(raw);
  // FALSE without an error is an unlock prompt that was dismissed or could not be shown.
  if (!stored || error) throw unavailable("The password could not be saved", error.get());
}

std::optional<std::string> lookup(const Uuid& connection) {
  const std::string account = connection.text();
  GError* raw = nullptr;
  ValuePtr value(secret_password_lookup_binary_sync(&schema, nullptr, &raw, "service", service, "account",
                                                    account.c_str(), nullptr));
  ErrorPtr error(raw);
  if (error) throw unavailable("The saved password could not be read", error.get());
  if (!value) return std::nullopt;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  if (length == 0) return std::string();
  return QString::fromUtf8(bytes, static_cast<qsizetype>(length)).toStdString();
}

void clear(const Uuid& connection) {
  const std::string account = connection.text();
  GError* raw = nullptr;
  secret_password_clear_sync(&schema, nullptr, &raw, "service", service, "account", account.c_str(), nullptr);
  ErrorPtr error(raw);
  if (error) throw unavailable("The saved password could not be removed", error.get());
}

}  // namespace velto::Keyring
