#pragma once
// GVfs keeps one mount of the test share per session, shared by every test
// program of it: tests that mount the share take turns across processes under
// one lock file. Header-only so that the test programs of several folders can
// include it.
#include <fcntl.h>
#include <sys/file.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "TestSupport.h"
#include "clients/UniqueFd.h"

namespace velto::test {

// The turn, held until the returned descriptor is closed; waits up to three
// minutes for another test's turn to end.
inline UniqueFd takeSMBTurn() {
  requireEnv("DBUS_SESSION_BUS_ADDRESS");
  std::filesystem::path lockPath = std::filesystem::path(requireEnv("VELTO_TEST_DIR")) / "smb-mount-tests.lock";
  UniqueFd turn(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!turn) throw std::runtime_error("can't open " + lockPath.string());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (::flock(turn.get(), LOCK_EX | LOCK_NB) != 0) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("another SMB test holds " + lockPath.string());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return turn;
}

}  // namespace velto::test
