/*
 * Turns GIO's asynchronous mounting of SMB shares into blocking calls with a small set of
 * outcomes. mountURL builds the checked URL that mount, existingMountPoint and unmount take. mount
 * and unmount start a GIO call on a PrivateContext and iterate it in runUntil until the callback
 * sets a flag on their own stack. Failures that correspond to an errno are sorted by
 * outcomeOfErrno. After alreadyMounted, existingMountPoint finds the folder and accepts it only if
 * isMountOf agrees. awaitReachable then tells whether the folder can be read.
 */
#include "clients/smb/SMBMount.h"

#include <dirent.h>
#include <gio/gio.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "model/ProtocolType.h"
#include "model/RemotePath.h"

namespace velto::smb {

namespace {

constexpr int64_t defaultPort = 445;
// GVfs waits up to half an hour for a login dialog; ours never asks the user,
// so a mount that takes this long has hung.
constexpr std::chrono::seconds mountTimeLimit{90};
// Past this limit runUntil cancels the unmount and still waits for its callback, so the real wait
// can be a little longer.
constexpr std::chrono::seconds unmountTimeLimit{30};
// Seen: about 1.5 s after a remount.
constexpr std::chrono::seconds reachTimeLimit{10};

struct ObjectUnref {
  void operator()(gpointer object) const noexcept {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
  void operator()(GError* error) const noexcept { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct TextFree {
  void operator()(void* text) const noexcept { g_free(text); }
};
using GText = std::unique_ptr<char, TextFree>;

struct UriUnref {
  void operator()(GUri* uri) const noexcept { g_uri_unref(uri); }
};
using GUriPtr = std::unique_ptr<GUri, UriUnref>;

// Makes a fresh main context the thread's default for its lifetime, so that
// GIO's asynchronous calls complete here and never dispatch into a loop the
// application runs elsewhere.
class PrivateContext {
 public:
  // GIO delivers an asynchronous result to the context that is the thread's default when the call
  // starts, so this object must exist before the call is made.
  PrivateContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  // The pop has to happen on the thread that did the push and before the reference goes. Functions
  // declare this object first, so it is destroyed after their other GIO objects.
  ~PrivateContext() {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  PrivateContext(const PrivateContext&) = delete;
  PrivateContext& operator=(const PrivateContext&) = delete;

  // Iterates until `done`. Past the limit the cancellable is cancelled once
  // and the wait goes on for the completion that this brings.
  bool runUntil(const bool& done, GCancellable* cancellable, std::chrono::seconds limit) {
    // The timer is attached to this private context below, because nothing here iterates the
    // application's default context.
    GSource* timer = g_timeout_source_new_seconds(static_cast<guint>(limit.count()));
    struct Expiry {
      GCancellable* cancellable;
      bool expired = false;
    } expiry{cancellable};
    // The callback gets a pointer to a local variable. That holds because the source is destroyed
    // before this function returns, whether or not it has fired.
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
          auto* e = static_cast<Expiry*>(data);
          e->expired = true;
          g_cancellable_cancel(e->cancellable);
          return G_SOURCE_REMOVE;
        },
        &expiry, nullptr);
    g_source_attach(timer, context_);
    while (!done) g_main_context_iteration(context_, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    // True means that the limit passed, not that the operation failed: it may still have completed
    // successfully just before the cancellation took effect.
    return expiry.expired;
  }

 private:
  GMainContext* context_;
};

// A user may type an IPv6 address as "[::1]"; the rest of the code compares and checks the bare
// "::1", and mountURL puts the brackets back.
std::string stripBrackets(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// Host names and IP literals only: anything else in the host text could change
// what the URL names (a user, a path, another server).
bool isPlainHost(const std::string& host) {
  if (host.empty()) return false;
  // A colon selects the IP literal rules, so "fe80::1" passes, while "nas:445" fails on its "n"
  // and cannot bring in a port through the host text.
  bool literal = host.find(':') != std::string::npos;
  for (unsigned char c : host) {
    bool ok = literal ? (g_ascii_isxdigit(c) || c == ':' || c == '.')
                      : (g_ascii_isalnum(c) || c == '-' || c == '.' || c == '_');
    if (!ok) return false;
  }
  return true;
}

// For comparing only: folding can change the spelling and the length, as when "ß" becomes "ss", so
// the result must not go into a URL or path.
std::string casefold(const std::string& text) {
  GText folded(g_utf8_casefold(text.c_str(), static_cast<gssize>(text.size())));
  return folded ? std::string(folded.get()) : text;
}

// GVfs reports most mount failures as a generic error whose text ends with the
// C library's text for the errno it got; recover that errno.
int errnoInMessage(const char* message) {
  // A message ending in ": Permission denied" gives EACCES. The colon and space are part of the
  // match, so an error text merely running on from other words doesn't count; 0 means that no
  // number matched.
  std::string text = message ? message : "";
  for (int n = 1; n < 200; ++n) {
    std::string suffix = std::string(": ") + g_strerror(n);
    if (text.size() > suffix.size() && text.ends_with(suffix)) return n;
  }
  return 0;
}

// EEXIST, EPERM, EACCES and ENOENT become kinds of their own, without text or code. Other numbers
// become failed: ECONNREFUSED, for example, keeps its system text and number for the message shown
// by the client.
MountOutcome outcomeOfErrno(int n) {
  MountOutcome out;
  switch (n) {
    case EEXIST:
      out.kind = MountOutcome::Kind::alreadyMounted;
      break;
    case EPERM:
    case EACCES:
      out.kind = MountOutcome::Kind::loginRefused;
      break;
    case ENOENT:
      out.kind = MountOutcome::Kind::noShare;
      break;
    default:
      out.kind = MountOutcome::Kind::failed;
      out.text = g_strerror(n);
      out.code = n;
  }
  return out;
}

// Shared by mount and its two callbacks through a raw pointer. It needs no lock, since they run on
// the thread that iterates the private context, and it outlives the callbacks' use because mount
// waits for `done`.
struct MountState {
  std::string user;
  std::string password;
  int requests = 0;
  bool askedAgain = false;
  bool done = false;
  bool ok = false;
  GErrorPtr error;
};

// Both paths must end in a reply, or the mount would stay waiting for one until the time limit.
void onAskPassword(GMountOperation* operation, const char*, const char*, const char* defaultDomain,
                   GAskPasswordFlags flags, gpointer data) {
  auto* state = static_cast<MountState*>(data);
  // The same credentials again would only be refused again, and GVfs would
  // keep asking: a second request is a refused login.
  if (++state->requests > 1) {
    state->askedAgain = true;
    g_mount_operation_reply(operation, G_MOUNT_OPERATION_ABORTED);
    return;
  }
  g_mount_operation_set_username(operation, state->user.c_str());
  // The server side's suggested domain is handed back only when one is asked for; the profile
  // supplies none.
  if ((flags & G_ASK_PASSWORD_NEED_DOMAIN) && defaultDomain) g_mount_operation_set_domain(operation, defaultDomain);
  g_mount_operation_set_password(operation, state->password.c_str());
  g_mount_operation_set_password_save(operation, G_PASSWORD_SAVE_NEVER);
  g_mount_operation_reply(operation, G_MOUNT_OPERATION_HANDLED);
}

// Runs on success, failure and cancellation alike, and setting `done` is what ends the loop in
// runUntil. The finish call hands over ownership of the error, which `state->error` then frees.
void onMounted(GObject* source, GAsyncResult* result, gpointer data) {
  auto* state = static_cast<MountState*>(data);
  GError* raw = nullptr;
  state->ok = g_file_mount_enclosing_volume_finish(G_FILE(source), result, &raw);
  state->error.reset(raw);
  state->done = true;
}

// Null covers both "not mounted" and a failed lookup; the callers treat the two the same.
GObjectPtr<GMount> findMount(GFile* file) {
  GError* raw = nullptr;
  GObjectPtr<GMount> mount(g_file_find_enclosing_mount(file, nullptr, &raw));
  if (raw) g_error_free(raw);
  return mount;
}

}  // namespace

std::optional<std::string> mountURL(const std::string& host, int64_t port, const std::string& share) {
  if (!isValidPort(port) || share.empty() || share == "." || share == "..") return std::nullopt;
  std::string bare = stripBrackets(host);
  std::string ascii = bare;
  if (!g_str_is_ascii(bare.c_str())) {
    // An international name goes into the URL in its ASCII form.
    GText converted(g_hostname_to_ascii(bare.c_str()));
    if (!converted) return std::nullopt;
    ascii = converted.get();
  }
  // The check comes after the ASCII conversion, so it judges the text that really enters the URL.
  if (!isPlainHost(ascii)) return std::nullopt;
  std::string url = "smb://";
  url += ascii.find(':') != std::string::npos ? "[" + ascii + "]" : ascii;
  if (port != defaultPort) url += ":" + std::to_string(port);
  GText escaped(g_uri_escape_string(share.c_str(), nullptr, FALSE));
  url += "/";
  url += escaped.get();

  // The parsed URL must name exactly the host, port and share given.
  GUriPtr parsed(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr));
  // The parser returns the path decoded, so it is compared with the unescaped share, and the host
  // without brackets, so it is compared with `ascii`. It reports -1 for a port that the URL leaves
  // out.
  if (!parsed || g_uri_get_userinfo(parsed.get()) || g_uri_get_query(parsed.get()) ||
      g_uri_get_fragment(parsed.get()) || !g_uri_get_host(parsed.get()) ||
      g_ascii_strcasecmp(g_uri_get_host(parsed.get()), ascii.c_str()) != 0 ||
      g_uri_get_port(parsed.get()) != (port == defaultPort ? -1 : port) ||
      std::string(g_uri_get_path(parsed.get())) != "/" + share)
    return std::nullopt;
  return url;
}

bool isMountOf(const std::string& rootURI, const std::string& host, int64_t port, const std::string& share) {
  GUriPtr parsed(g_uri_parse(rootURI.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!parsed || g_ascii_strcasecmp(g_uri_get_scheme(parsed.get()), "smb") != 0) return false;
  const char* mountHost = g_uri_get_host(parsed.get());
  if (!mountHost || g_ascii_strcasecmp(mountHost, stripBrackets(host).c_str()) != 0) return false;
  int mountPort = g_uri_get_port(parsed.get());
  if ((mountPort < 0 ? defaultPort : mountPort) != port) return false;
  auto parts = RemotePath::components(g_uri_get_path(parsed.get()));
  // Exactly one path component is required: a root that names just the server, or a folder below
  // the share, is a different mount.
  return parts.size() == 1 && casefold(parts[0]) == casefold(share);
}

MountOutcome mount(const std::string& url, const std::string& user, const std::string& password) {
  PrivateContext context;
  GObjectPtr<GFile> file(g_file_new_for_uri(url.c_str()));
  GObjectPtr<GMountOperation> operation(g_mount_operation_new());
  GObjectPtr<GCancellable> cancellable(g_cancellable_new());
  MountState state;
  state.user = user;
  state.password = password;
  // The handler points at the local `state`, so it is disconnected before this function returns,
  // in case something else still holds the operation.
  gulong handler = g_signal_connect(operation.get(), "ask-password", G_CALLBACK(onAskPassword), &state);
  g_file_mount_enclosing_volume(file.get(), G_MOUNT_MOUNT_NONE, operation.get(), cancellable.get(), onMounted, &state);
  bool expired = context.runUntil(state.done, cancellable.get(), mountTimeLimit);
  g_signal_handler_disconnect(operation.get(), handler);

  MountOutcome out;
  // Success is tested before `expired`: a mount that finished right at the limit exists and must
  // be reported, or the caller would never release it.
  if (state.ok) {
    out.kind = MountOutcome::Kind::mounted;
    // The FUSE folder of the mount; absent while GVfs's FUSE daemon is not running.
    GText path(g_file_get_path(file.get()));
    if (path) out.mountPoint = path.get();
    return out;
  }
  // The abort sent by onAskPassword ends the mount with an error too, so this flag is read first
  // to keep the refused login from looking like a general failure.
  if (state.askedAgain) {
    out.kind = MountOutcome::Kind::loginRefused;
    return out;
  }
  const GError* error = state.error.get();
  // Only the timer cancels this operation, so the cancellation is reported as a timeout.
  if (expired && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return outcomeOfErrno(ETIMEDOUT);
  // Error codes have meaning only within their domain. Codes not listed here, such as the generic
  // failure, fall through to the message search.
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_ALREADY_MOUNTED:
        return outcomeOfErrno(EEXIST);
      case G_IO_ERROR_PERMISSION_DENIED:
        return outcomeOfErrno(EACCES);
      case G_IO_ERROR_NOT_FOUND:
        return outcomeOfErrno(ENOENT);
      case G_IO_ERROR_CONNECTION_REFUSED:
        return outcomeOfErrno(ECONNREFUSED);
      case G_IO_ERROR_TIMED_OUT:
        return outcomeOfErrno(ETIMEDOUT);
      case G_IO_ERROR_HOST_UNREACHABLE:
        return outcomeOfErrno(EHOSTUNREACH);
      case G_IO_ERROR_NETWORK_UNREACHABLE:
        return outcomeOfErrno(ENETUNREACH);
      default:
        break;
    }
  }
  if (int n = errnoInMessage(error->message)) return outcomeOfErrno(n);
  out.kind = MountOutcome::Kind::failed;
  out.text = error->message ? error->message : "";
  // This is GIO's own error code, not an errno as in the results of outcomeOfErrno.
  out.code = error->code;
  return out;
}

std::optional<std::string> existingMountPoint(const std::string& url, const std::string& host, int64_t port,
                                              const std::string& share) {
  PrivateContext context;
  GObjectPtr<GFile> file(g_file_new_for_uri(url.c_str()));
  GObjectPtr<GMount> mount = findMount(file.get());
  if (!mount) return std::nullopt;
  GObjectPtr<GFile> root(g_mount_get_root(mount.get()));
  GText uri(g_file_get_uri(root.get()));
  // The enclosing mount is found by URL, so its root is compared with the requested server and
  // share before its folder is adopted.
  if (!uri || !isMountOf(uri.get(), host, port, share)) return std::nullopt;
  GText path(g_file_get_path(root.get()));
  if (!path) return std::nullopt;
  return std::string(path.get());
}

bool awaitReachable(const std::string& mountPoint) {
  // The limit is checked after each attempt, so the folder is tried at least once, and a slow read
  // can run past the ten seconds. The steady clock keeps changes of the system time out of the
  // wait.
  auto deadline = std::chrono::steady_clock::now() + reachTimeLimit;
  for (;;) {
    // Opening alone can succeed from the FUSE daemon's own state; reading
    // the entries goes through to the share.
    if (DIR* dir = ::opendir(mountPoint.c_str())) {
      // readdir returns null both at the end and on an error, and only errno tells them apart. An
      // empty share therefore counts as reachable.
      errno = 0;
      while (::readdir(dir)) {
      }
      // Taken before closedir, which may change errno.
      bool read = errno == 0;
      ::closedir(dir);
      if (read) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

void unmount(const std::string& url) noexcept {
  PrivateContext context;
  GObjectPtr<GFile> file(g_file_new_for_uri(url.c_str()));
  GObjectPtr<GMount> mount = findMount(file.get());
  if (!mount) return;
  GObjectPtr<GCancellable> cancellable(g_cancellable_new());
  bool done = false;
  // With no mount operation nobody can be asked about programs still using the share; such an
  // unmount just fails.
  g_mount_unmount_with_operation(
      mount.get(), G_MOUNT_UNMOUNT_NONE, nullptr, cancellable.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GError* raw = nullptr;
        g_mount_unmount_with_operation_finish(G_MOUNT(source), result, &raw);
        if (raw) g_error_free(raw);
        *static_cast<bool*>(data) = true;
      },
      &done);
  // The callback writes to the local `done`, so the wait must last until it has run, even after a
  // cancellation.
  context.runUntil(done, cancellable.get(), unmountTimeLimit);
}

}  // namespace velto::smb
