/*
 * Tells OpenSSL not to register its cleanup handler at exit.
 */
#include "model/CryptoState.h"

#include <openssl/crypto.h>

namespace velto {

void keepCryptoStateUntilExit() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

}  // namespace velto
