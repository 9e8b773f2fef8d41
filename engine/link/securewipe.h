#ifndef SECUREWIPE_H
#define SECUREWIPE_H

#include <QByteArray>
#include <QString>

#include <string.h>

/*!
    \namespace SecureWipe
    \brief Overwrites buffers that held a secret (a certificate) before they are freed.

    Only a buffer that nothing else shares is overwritten: writing to a shared one would detach
    it and leave the shared bytes as they were. Either way the variable is empty afterwards.
*/
namespace SecureWipe {

inline void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty() && bytes.isDetached())
        ::explicit_bzero(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

inline void wipe(QString &text)
{
    if (!text.isEmpty() && text.isDetached())
        ::explicit_bzero(text.data(), size_t(text.size()) * sizeof(QChar));
    text.clear();
}

} // namespace SecureWipe

#endif // SECUREWIPE_H
