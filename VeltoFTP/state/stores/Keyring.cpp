#include "state/stores/Keyring.h"

#include <libsecret/secret.h>

#include <QString>
#include <functional>
#include <memory>

#include "model/Errors.h"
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
struct ObjectUnref {
  void operator()(GCancellable* cancellable) const { g_object_unref(cancellable); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// A GCancellable that the stop cancels, so that a call waiting on the keyring
// (an unlock prompt nobody answers) ends when its caller stops.
class Cancel {
 public:
  explicit Cancel(std::stop_token stop)
      : cancellable_(g_cancellable_new()),
        stop_(stop),
        callback_(stop, [raw = cancellable_.get()] { g_cancellable_cancel(raw); }) {
    if (stop_.stop_requested()) throw CancellationError();
  }
  GCancellable* get() const { return cancellable_.get(); }
  // After the call: a stopped call's failure is a cancellation.
  void check() const {
    if (stop_.stop_requested()) throw CancellationError();
  }

 private:
  std::unique_ptr<GCancellable, ObjectUnref> cancellable_;
  std::stop_token stop_;
  std::stop_callback<std::function<void()>> callback_;
};

// Whether the keyring holds an item of the connection that is locked: asked
// without unlocking anything, so no prompt shows.
bool hasLockedItem(const std::string& account, GCancellable* cancellable) {
  std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)> attributes(
      secret_attributes_build(&schema, "service", service, "account", account.c_str(), nullptr), g_hash_table_unref);
  GError* raw = nullptr;
  GList* items = secret_service_search_sync(nullptr, &schema, attributes.get(), SECRET_SEARCH_ALL, cancellable, &raw);
  ErrorPtr error(raw);
  bool locked = false;
  for (GList* item = items; item; item = item->next) locked = locked || secret_item_get_locked(SECRET_ITEM(item->data));
  g_list_free_full(items, g_object_unref);
  return locked;
}

VeltoError unavailable(const char* action, const GError* error) {
  std::string text = std::string(action) + ": the desktop keyring (Secret Service) is not available or stays locked.";
  if (error && error->message && *error->message) text += std::string(" ") + error->message;
  return VeltoError::invalidConfiguration(std::move(text));
}

}  // namespace

void store(const Uuid& connection, const std::string& password, const std::string& label, std::stop_token stop) {
  const std::string account = connection.text();
  ValuePtr value(secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain"));
  Cancel cancel(stop);
  GError* raw = nullptr;
  gboolean stored =
      secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), cancel.get(),
                                        &raw, "service", service, "account", account.c_str(), nullptr);
  ErrorPtr error(raw);
  cancel.check();
  // FALSE without an error is an unlock prompt that was dismissed or could not be shown.
  if (!stored || error) throw unavailable("The password could not be saved", error.get());
}

std::optional<std::string> lookup(const Uuid& connection, std::stop_token stop) {
  const std::string account = connection.text();
  Cancel cancel(stop);
  GError* raw = nullptr;
  ValuePtr value(secret_password_lookup_binary_sync(&schema, cancel.get(), &raw, "service", service, "account",
                                                    account.c_str(), nullptr));
  ErrorPtr error(raw);
  cancel.check();
  if (error) throw unavailable("The saved password could not be read", error.get());
  if (!value) {
    // Nothing read and no error: no item, or an item behind an unlock prompt
    // that was dismissed. The two call for different advice.
    if (hasLockedItem(account, cancel.get())) {
      cancel.check();
      throw VeltoError::invalidConfiguration(stayedLockedMessage);
    }
    cancel.check();
    return std::nullopt;
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  if (length == 0) return std::string();
  return QString::fromUtf8(bytes, static_cast<qsizetype>(length)).toStdString();
}

void clear(const Uuid& connection, std::stop_token stop) {
  const std::string account = connection.text();
  Cancel cancel(stop);
  GError* raw = nullptr;
  secret_password_clear_sync(&schema, cancel.get(), &raw, "service", service, "account", account.c_str(), nullptr);
  ErrorPtr error(raw);
  cancel.check();
  if (error) throw unavailable("The saved password could not be removed", error.get());
}

}  // namespace velto::Keyring
