#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SFTPConnection.h"
#include "clients/UniqueFd.h"
#include "clients/sftp/SFTPErrors.h"
#include "clients/sftp/SFTPFileClient.h"
#include "model/RemotePath.h"

namespace velto {

namespace {

// How long a failed or cancelled upload waits for the server to confirm that
// its file is closed before giving up on the answer.
constexpr std::chrono::seconds closeWaitLimit{10};

void closeAndWait(SFTPConnection& connection, const std::string& handle) {
  try {
    connection.closeHandle(handle)->waitFor(closeWaitLimit);
  } catch (...) {
  }
}

}  // namespace

void SFTPFileClient::download(const std::string& path, const std::filesystem::path& destination,
                              const ProgressObserver& progress, std::stop_token stop) {
  download(path, destination, 0, progress, stop);
}

void SFTPFileClient::upload(const std::filesystem::path& source, const std::string& path,
                            const ProgressObserver& progress, std::stop_token stop) {
  upload(source, path, 0, progress, stop);
}

void SFTPFileClient::download(const std::string& path, const std::filesystem::path& destination, int64_t offset,
                              const ProgressObserver& progress, std::stop_token stop) {
  // The server file is opened first: a missing or unreadable one must not
  // empty an existing local file.
  std::shared_ptr<SFTPConnection> c;
  std::string handle;
  try {
    c = channel(stop);
    handle = c->openFile(RemotePath::normalize(path), sftp::FXF_READ, stop);
  } catch (...) {
    std::rethrow_exception(mapError(std::current_exception(), path));
  }

  UniqueFd local;
  if (offset <= 0) {
    local = UniqueFd(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!local) {
      c->closeHandleInBackground(handle);
      throw VeltoError::permissionDenied(destination.string());
    }
  } else {
    local = UniqueFd(::open(destination.c_str(), O_WRONLY | O_CLOEXEC));
    // The caller's local file holds the first `offset` bytes; what follows goes after them.
    if (!local || ::lseek(local.get(), 0, SEEK_END) < 0) {
      auto error = std::make_exception_ptr(FileError(errno, destination));
      c->closeHandleInBackground(handle);
      std::rethrow_exception(mapError(error, path));
    }
  }

  uint64_t position = offset > 0 ? static_cast<uint64_t>(offset) : 0;
  try {
    throwIfCancelled(stop);
    std::vector<SFTPConnection::Reply> answers(requestsPerBatch);
    std::vector<std::string_view> chunks(requestsPerBatch);
    for (bool finished = false; !finished;) {
      std::vector<std::string> requests;
      requests.reserve(requestsPerBatch);
      for (int i = 0; i < requestsPerBatch; ++i)
        requests.push_back(SFTPConnection::readPacket(handle, position + uint64_t{chunkLength} * i, chunkLength));
      auto replies = c->send(std::move(requests));
      // Every chunk of the batch is in before any is written, and they are
      // written in offset order, straight from the replies.
      SFTPConnection::awaitBatch(replies, stop);
      for (size_t i = 0; i < replies.size(); ++i) {
        answers[i] = replies[i]->wait(stop);
        chunks[i] = SFTPConnection::dataView(answers[i]);
        // More than was asked for would land on the next chunk's bytes.
        if (chunks[i].size() > chunkLength)
          throw SSHError(SSHError::Kind::protocol, "The server sent more data than was asked for.");
      }
      for (auto chunk : chunks) {
        if (chunk.empty()) {
          finished = true;
          break;
        }
        if (!writeFully(local.get(), chunk.data(), chunk.size())) throwErrno(destination);
        position += chunk.size();
        report(progress, static_cast<int64_t>(position));
        // The chunks after a short one were read past it.
        if (chunk.size() < chunkLength) break;
      }
      if (!finished) throwIfCancelled(stop);
    }
  } catch (...) {
    c->closeHandleInBackground(handle);
    std::rethrow_exception(mapError(std::current_exception(), path));
  }
  c->closeHandleInBackground(handle);
}

void SFTPFileClient::upload(const std::filesystem::path& source, const std::string& path, int64_t offset,
                            const ProgressObserver& progress, std::stop_token stop) {
  UniqueFd local(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!local || (offset > 0 && ::lseek(local.get(), offset, SEEK_SET) < 0))
    std::rethrow_exception(mapError(std::make_exception_ptr(FileError(errno, source)), path));

  std::shared_ptr<SFTPConnection> c;
  std::string handle;
  try {
    c = channel(stop);
    uint32_t flags = sftp::FXF_WRITE | sftp::FXF_CREAT | (offset <= 0 ? sftp::FXF_TRUNC : 0u);
    handle = c->openFile(RemotePath::normalize(path), flags, stop);
  } catch (...) {
    std::rethrow_exception(mapError(std::current_exception(), path));
  }

  uint64_t position = offset > 0 ? static_cast<uint64_t>(offset) : 0;
  try {
    throwIfCancelled(stop);
    std::string chunk(chunkLength, '\0');
    for (;;) {
      std::vector<std::string> writes;
      for (int i = 0; i < requestsPerBatch; ++i) {
        ssize_t n = readFully(local.get(), chunk.data(), chunk.size());
        if (n < 0) throwErrno(source);
        if (n == 0) break;
        writes.push_back(
            SFTPConnection::writePacket(handle, position, std::string_view(chunk.data(), static_cast<size_t>(n))));
        position += static_cast<uint64_t>(n);
      }
      if (writes.empty()) break;
      auto replies = c->send(std::move(writes));
      try {
        SFTPConnection::awaitBatch(replies, stop);
      } catch (const CancellationError&) {
        // Handled per write below.
      }
      // Every write of the batch is answered before the batch counts as done
      // or failed, so the progress reported is what the server holds. A
      // cancellation stops waiting on a server that no longer answers.
      std::exception_ptr failure;
      for (auto& reply : replies) {
        try {
          std::optional<SFTPConnection::Reply> answer;
          try {
            answer = reply->wait(stop);
          } catch (const CancellationError&) {
            answer = reply->waitFor(closeWaitLimit);
            if (!answer) throw;
          }
          SFTPConnection::expectOk(*answer);
        } catch (...) {
          if (!failure) failure = std::current_exception();
        }
      }
      if (failure) std::rethrow_exception(failure);
      report(progress, static_cast<int64_t>(position));
      throwIfCancelled(stop);
    }
  } catch (...) {
    closeAndWait(*c, handle);
    std::rethrow_exception(mapError(std::current_exception(), path));
  }

  // The server may still be writing the file out. Cancelling stops the wait;
  // a server gone silent fails it within the connection's reply limit. The
  // handle is never closed a second time: the server may already have given
  // its number to another file.
  try {
    SFTPConnection::expectOk(c->closeHandle(handle)->wait(stop));
  } catch (...) {
    std::rethrow_exception(mapError(std::current_exception(), path));
  }
}

}  // namespace velto
