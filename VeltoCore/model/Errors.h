#pragma once
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <system_error>

#include "model/VeltoError.h"

namespace velto {

// The one cancellation outcome. It is never shown to the user.
class CancellationError : public std::exception {
 public:
  const char* what() const noexcept override { return "The operation was cancelled."; }
};

inline void throwIfCancelled(const std::stop_token& token) {
  if (token.stop_requested()) throw CancellationError();
}

// A platform file error: the errno and the path it concerns.
class FileError : public std::system_error {
 public:
  FileError(int errnoValue, std::filesystem::path path, const std::string& message = {});
  int errnoValue() const { return code().value(); }
  const std::filesystem::path& path() const { return path_; }
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  std::filesystem::path path_;
  std::string description_;
};

// Throws FileError with the current errno.
[[noreturn]] void throwErrno(const std::filesystem::path& path);

// A transport failure that a client passes on untranslated (for example a
// network error below HTTP); callers may treat it as a lost connection.
class TransportError : public std::runtime_error {
 public:
  TransportError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// The text the user sees for any failure the core can throw.
std::string describeError(const std::exception& error);
// The same for a caught failure of any type ("The operation failed." for a non-exception).
std::string describeError(const std::exception_ptr& failure);
bool isCancellation(const std::exception_ptr& error);

// Rethrows the failure in flight of a write in place that may have cut the
// file `name` short, of the same kind and saying that the file was left
// incomplete, so the user finishes it (tries again) rather than trust what
// stands under its name. A cancellation passes unchanged.
[[noreturn]] void rethrowLeftIncomplete(const std::string& name);

}  // namespace velto
