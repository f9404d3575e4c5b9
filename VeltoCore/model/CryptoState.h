#pragma once

namespace velto {

// OpenSSL frees its global state from an exit handler by default. A pool
// thread that is still ending while the process exits then frees its
// per-thread OpenSSL state into freed memory, and the exit crashes. Called
// first thing in main(), before any other OpenSSL use, this keeps the state
// until the process is gone.
void keepCryptoStateUntilExit();

}  // namespace velto
