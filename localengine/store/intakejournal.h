#ifndef KORVANE_INTAKEJOURNAL_H
#define KORVANE_INTAKEJOURNAL_H

#include <QByteArray>
#include <QList>
#include <QString>

namespace Korvane {

/*!
    \class Korvane::IntakeJournal
    \internal
    \brief The store's fast path to disk: a file of checksummed records, each written with one
    system call, that the store later folds into its database and empties.

    A record is a 16-byte header (the magic "KVJ1", a sequence number counted from 1 since the
    file was last emptied, the payload's length, and a CRC-32 of these two and the payload, all
    little-endian) followed by the payload. A record is written in one pwrite() at the end of
    what the file holds: once append() returned, the record survives a crash of the engine; a
    journal opened as synced also syncs each record (fdatasync()), so that its records survive a
    power failure too. The directory entry of a file it made, and the emptying by reset(), are
    synced either way: records already folded must not come back after a power failure. A write
    that failed is cut off the file again. Reading drops only a record the file ends inside, the commit a crash
    interrupted, never acknowledged; any other bad record is damage, and the file is refused as
    it is (scan() says how the two are told apart).
*/
class IntakeJournal
{
public:
    /*! The bytes a record's header takes before its payload. */
    static constexpr int HeaderSize = 16;

    IntakeJournal();
    ~IntakeJournal();
    IntakeJournal(const IntakeJournal &) = delete;
    IntakeJournal &operator=(const IntakeJournal &) = delete;

    /*!
        Opens \a fileName, creating it (owner-only) when missing, and appends to \a records the
        payloads of the whole records it holds, in order; returns false with errorString() set when
        the file cannot be opened or read, or is damaged (the file is left as it is). What
        follows the last whole record stays until the next append() or reset() cuts it off.
        When \a synced, every append() reaches the disk before it returns.
    */
    bool open(const QString &fileName, QList<QByteArray> *records, bool synced = false);
    /*!
        Reads the file \a fileName, when there is one, without changing it; returns false with
        \a errorString set when it cannot be read or is damaged.
    */
    static bool check(const QString &fileName, QString *errorString);
    /*! Closes the file; removes it when it is empty. */
    void close();
    /*! Returns whether the file is open. */
    bool isOpen() const { return m_fd >= 0; }
    /*! Returns the bytes that the file's records take. */
    qint64 size() const { return m_size; }
    /*! Returns whether the file holds nothing: no record, nor a part of one left by a failed append(). */
    bool isEmpty() const { return m_size == 0 && !m_cutShort; }

    /*!
        Writes \a record as the next record: its first HeaderSize bytes are left for the header,
        which this fills in, and the payload follows them (and syncs it, when the journal is
        synced). Returns false with errorString() set when the record could not be written whole
        or synced: what was written is cut off again, or, should that fail, before the next record.
    */
    bool append(QByteArray *record);
    /*!
        Empties the file, and syncs that, once its records are in the database (synced too);
        returns false when it cannot.
    */
    bool reset();

    /*! Returns the reason of the last failure. */
    QString errorString() const { return m_errorString; }

private:
    /*
        Appends the payloads of the whole records of \a content, the file \a fileName, to
        \a records, \a sequence following them; returns the bytes they take, or -1 with \a damage
        set when the file is damaged.
    */
    static qint64 scan(const QString &fileName, const QByteArray &content, QList<QByteArray> *records,
                       quint32 *sequence, QString *damage);
    bool fail(const QString &what, int error);
    bool truncate(qint64 size);
    bool syncFile() const;
    bool syncDirectory() const;
    void abandon();

    QString m_fileName;
    QString m_errorString;
    int m_fd = -1;
    qint64 m_size = 0;
    quint32 m_sequence = 0; // of the last record in the file
    bool m_cutShort = false; // a part of a record follows m_size, to be cut off before a write
    bool m_synced = false;   // each record is synced before append() returns
};

} // namespace Korvane

#endif // KORVANE_INTAKEJOURNAL_H
