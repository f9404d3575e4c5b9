/*
 * Gives the core's failures their user-facing text and sorts or rewraps exceptions in flight.
 * FileError composes its description once, when built; describeError then picks the richest text a
 * type offers, and rethrowLeftIncomplete takes that text apart to extend it. The file name prefix
 * is therefore a format shared by the constructor and rethrowLeftIncomplete.
 */
#include "model/Errors.h"

#include <cerrno>
#include <cstring>

namespace velto {

FileError::FileError(int errnoValue, std::filesystem::path path, const std::string& message)
    : std::system_error(errnoValue, std::generic_category()), path_(std::move(path)) {
  std::string reason = message.empty() ? std::string(std::strerror(errnoValue)) : message;
  description_ = path_.empty() ? reason : "“" + path_.filename().string() + "”: " + reason;
}

// Call it straight after the failing call, since any library call in between may overwrite errno.
void throwErrno(const std::filesystem::path& path) { throw FileError(errno, path); }

std::string describeError(const std::exception& error) {
  if (auto* v = dynamic_cast<const VeltoError*>(&error)) return v->description();
  if (auto* f = dynamic_cast<const FileError*>(&error)) return f->description();
  return error.what();
}

// The pointer must hold an exception: rethrowing a null one is undefined, and only isCancellation
// checks for that.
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

// Works only inside a catch handler, as a bare throw with nothing in flight terminates the
// program. Types without a handler here pass on unchanged.
void rethrowLeftIncomplete(const std::string& name) {
  const std::string note = " “" + name + "” was left incomplete; try again to finish it.";
  try {
    throw;
  } catch (const CancellationError&) {
    throw;
  } catch (const FileError& error) {
    std::string reason = error.description();
    std::string prefix = "“" + error.path().filename().string() + "”: ";
    // The FileError built below adds the prefix again, so keeping it here would show the file name
    // twice.
    if (!error.path().empty() && reason.starts_with(prefix)) reason.erase(0, prefix.size());
    // Where the description names the file already, "it" says which.
    bool named = !error.path().empty() && error.path().filename() == name;
    throw FileError(error.errnoValue(), error.path(),
                    reason + "." + (named ? std::string(" It was left incomplete; try again to finish it.") : note));
  } catch (const VeltoError& error) {
    // A lost connection keeps its kind, so callers can still tell it apart; the other kinds become
    // server errors carrying the full description.
    if (error.kind() == VeltoError::Kind::connectionFailed) throw VeltoError::connectionFailed(error.text() + note);
    throw VeltoError::server(error.description() + note);
  } catch (const TransportError& error) {
    throw TransportError(error.code(), error.what() + note);
  }
}

}  // namespace velto
