#ifndef SECUREHASH_H
#define SECUREHASH_H

#include <QByteArray>

/*!
    \namespace SecureHash
    \brief The SHA-256 of a secret, computed without leaving the secret behind.

    QCryptographicHash keeps the last partial block of its input in a context on the heap and
    frees it as it is: for an input shorter than a block, such as a certificate, that is the
    whole secret. Here the hash is nettle's, with its context on the stack, overwritten before
    it goes.
*/
namespace SecureHash {

/*! Returns the SHA-256 (32 bytes) of \a size bytes at \a data. */
QByteArray sha256(const char *data, qsizetype size);

} // namespace SecureHash

#endif // SECUREHASH_H
