#ifndef KORVANE_APPLICATIONREGISTRY_H
#define KORVANE_APPLICATIONREGISTRY_H

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace Korvane {

/*!
    \class Korvane::ApplicationRegistry
    \internal
    \brief The applications the engine knows: application id to the SHA-256 of its certificate.

    The registry lives in memory and, when a file name is given, in a JSON file:
    \code
    { "applications": { "com.example.alice": { "sha256": "<64 hex digits>" } } }
    \endcode
    Certificates themselves are never stored: a new one is made by addApplication(), returned
    once, and only its hash is kept. The file is written atomically with owner-only permissions
    and watched; whenever the entries change, from addApplication(), removeApplication() or an
    edit of the file on disk, changed() reports the application ids whose entry differs.
*/
class ApplicationRegistry : public QObject
{
    Q_OBJECT

public:
    /*! Constructs an empty registry with the given \a parent. */
    explicit ApplicationRegistry(QObject *parent = nullptr);
    ~ApplicationRegistry() override;

    /*!
        Uses \a fileName as the registry file and reads it; a missing file is an empty registry
        and is created on the first addApplication(). An empty \a fileName keeps the registry in
        memory only. Returns false, with errorString() set, when the file cannot be read or
        parsed.
    */
    bool open(const QString &fileName);
    /*! Returns the registry file name, empty for an in-memory registry. */
    QString fileName() const;
    /*! Returns the reason of the last failure. */
    QString errorString() const;

    /*!
        Creates a new random certificate for \a applicationId, replacing any earlier one, stores
        its hash (and writes the file) and returns the certificate. Returns an empty string when
        the id is not valid or the file cannot be written.
    */
    QString addApplication(const QString &applicationId);
    /*!
        Removes \a applicationId; returns false, with errorString() set, when it was not
        registered or the file cannot be written.
    */
    bool removeApplication(const QString &applicationId);

    /*! Returns whether \a applicationId is registered. */
    bool contains(const QString &applicationId) const;
    /*! Returns the registered application ids, sorted. */
    QStringList applicationIds() const;
    /*! Returns the number of registered applications. */
    int count() const;
    /*!
        Returns the application whose certificate is \a certificate, or an empty string. The
        comparison of hashes does not stop at the first differing byte.
    */
    QString applicationForCertificate(const QString &certificate) const;

    /*!
        Reads the registry file again, as a change on disk does. When it cannot be read or is not
        a registry, the entries read before are kept, a warning is logged and false returned.
    */
    bool reload();

    /*! Returns whether \a applicationId is a valid application id. */
    static bool isValidApplicationId(const QString &applicationId);

Q_SIGNALS:
    /*! The entries of \a applicationIds were added, replaced or removed. */
    void changed(const QStringList &applicationIds);

private:
    bool readFile(QHash<QString, QByteArray> *entries);
    bool writeFile();
    void watchFile();

    QString m_fileName;
    QString m_errorString;
    QHash<QString, QByteArray> m_hashes;
    QFileSystemWatcher *m_watcher = nullptr;
    QTimer m_reloadTimer;
};

} // namespace Korvane

#endif // KORVANE_APPLICATIONREGISTRY_H
