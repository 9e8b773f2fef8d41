#ifndef KORVANE_MESSAGEIDS_H
#define KORVANE_MESSAGEIDS_H

#include <QString>
#include <QStringView>

namespace Korvane {

/*!
    \class Korvane::MessageIds
    \internal
    \brief Makes the message ids and receipt ids of the deliveries of this engine run, and reads
    the counter back out of them.

    An id is a prefix drawn at random once per process followed by a counter in base 36: unique
    across restarts, and far cheaper than a random UUID per message. A delivery's receipt id is
    its message id with a short suffix that is no digit of the counter, so that no receipt id is
    the message id of another delivery, and a receipt that names either leads to the same route.
*/
class MessageIds
{
public:
    /*! Returns the prefix of every id this process makes. */
    static const QString &runPrefix();
    /*! Returns a new message id; \a counter, when given, receives the counter in it. */
    static QString next(quint64 *counter = nullptr);

    /*! Returns the message id that a run with \a prefix made with \a counter. */
    static QString idOf(const QString &prefix, quint64 counter);

    /*! Returns the receipt id of the delivery whose message id is \a messageId. */
    static QString receiptIdOf(const QString &messageId);
    /*! Returns the receipt id of the delivery whose message id next() made with \a counter. */
    static QString receiptIdOf(quint64 counter);
    /*! Returns the message id that the receipt id \a receiptId was made from. */
    static QString messageIdOf(const QString &receiptId);
    /*! Returns whether \a receiptId is receiptIdOf(\a messageId). */
    static bool follows(const QString &receiptId, const QString &messageId);

    /*! Returns the counter of \a id when next() made it in this process, else 0. */
    static quint64 counterOfMessageId(QStringView id);
    /*! Returns the counter of \a id when it is the receipt id of a message id next() made, else 0. */
    static quint64 counterOfReceiptId(QStringView id);
};

} // namespace Korvane

#endif // KORVANE_MESSAGEIDS_H
