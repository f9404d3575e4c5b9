#include "model/Errors.h"

#include <cerrno>
#include <cstring>

namespace velto {

FileError::FileError(int errnoValue, std::filesystem::path path, const std::string& message)
    : std::system_error(errnoValue, std::generic_category()), path_(std::move(path)) {
  std::string reason = message.empty() ? std::string(std::strerror(errnoValue)) : message;
  description_ = path_.empty() ? reason : "“" + path_.filename().string() + "”: " + reason;
}

void throwErrno(const std::filesystem::path& path) { throw FileError(errno, path); }

std::string describeError(const std::exception& error) {
  if (auto* v = dynamic_cast<const VeltoError*>(&error)) return v->description();
  if (auto* f = dynamic_cast<const FileError*>(&error)) return f->description();
  return error.what();
}

std::string describeError(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return describeError(error);
  } catch (...) {
    return "The operation failed.";
  }
}

bool isCancellation(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const CancellationError&) {
    return true;
  } catch (...) {
  }
  return false;
}

}  // namespace velto
