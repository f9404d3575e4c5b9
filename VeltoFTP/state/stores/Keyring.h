#pragma once
#include <optional>
#include <stop_token>
#include <string>

#include "model/Uuid.h"

namespace velto::Keyring {

// The desktop keyring (Secret Service) items of saved connections: one item
// per connection with the attributes service = "com.orvandel.VeltoFTP.connection"
// and account = the connection's upper-case UUID. Every call is a blocking
// D-Bus round trip: call them off the main thread, one at a time.

inline constexpr const char* service = "com.orvandel.VeltoFTP.connection";

// Stores the password, replacing the connection's item. Throws VeltoError
// with the user's text when the keyring cannot be reached or stays locked;
// the password is then stored nowhere.
void store(const Uuid& connection, const std::string& password, const std::string& label, std::stop_token stop = {});

// What lookup() throws when the connection's item stays locked (its unlock
// prompt was dismissed, or could not be shown).
inline constexpr const char* stayedLockedMessage =
    "The keyring stayed locked, so the saved password couldn't be read. Unlock it and try again.";

// The stored bytes as UTF-8, every invalid sequence replaced by U+FFFD; an
// empty item gives the empty text, no item gives nothing. Throws VeltoError
// when the keyring cannot be reached, and VeltoError with
// stayedLockedMessage when the item exists but stays locked.
std::optional<std::string> lookup(const Uuid& connection, std::stop_token stop = {});

// Removes the connection's items (none is fine). Throws VeltoError when the
// keyring cannot be reached.
void clear(const Uuid& connection, std::stop_token stop = {});

}  // namespace velto::Keyring
