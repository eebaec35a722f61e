/*
 * Initialises OpenSSL's crypto library with registration of its exit handler suppressed.
 */
#include "platform/tls_library_state.h"

#include <openssl/crypto.h>

namespace TlsLibraryState {

void keepForTheWholeProcess()
{
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

} // namespace TlsLibraryState
