#include "securehash.h"

#include <nettle/sha2.h>

#include <string.h>

QByteArray SecureHash::sha256(const char *data, qsizetype size)
{
    // The context keeps the input's last partial block: it is on the stack and wiped before it
    // goes. Whole blocks are read from the input in place.
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, size_t(size), reinterpret_cast<const uint8_t *>(data));
    QByteArray digest(SHA256_DIGEST_SIZE, Qt::Uninitialized);
    sha256_digest(&context, SHA256_DIGEST_SIZE, reinterpret_cast<uint8_t *>(digest.data()));
    ::explicit_bzero(&context, sizeof context);
    return digest;
}
