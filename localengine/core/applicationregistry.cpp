/*
 * Keeps a map from application id to certificate hash in memory and, when a file is named, mirrors
 * it to JSON on disk. open() comes first, since it names the file and starts the watch. Changes
 * made through the class update the map, write the file and then emit changed(), with the map put
 * back when the write fails. Changes made on disk travel from the watcher through a short timer to
 * reload(), which compares the new entries with the old ones and reports the ids that differ.
 */
#include "applicationregistry.h"

#include "enginelogging.h"
#include "messagelimits.h"
#include "securehash.h"
#include "securewipe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>

namespace Korvane {

namespace {

// A registry file is small; anything bigger is not ours and is not read into memory.
constexpr qint64 MaximumFileSize = 1024 * 1024;

// Works on a UTF-8 copy of its own, so the wipe leaves the caller's string as it was. The wipe has
// to follow the hashing, which reads the same buffer.
QByteArray hashOf(const QString &certificate)
{
    QByteArray bytes = certificate.toUtf8();
    const QByteArray hash = SecureHash::sha256(bytes.constData(), bytes.size());
    SecureWipe::wipe(bytes);
    return hash;
}

// Compares every byte, so the time taken does not tell how much of a guess was right.
bool equalHashes(const QByteArray &a, const QByteArray &b)
{
    // Leaving early here gives away the length alone, which is the same for any SHA-256.
    if (a.size() != b.size())
        return false;
    // Gathers the differing bits of each byte pair: one wrong byte sets a bit that later equal
    // bytes cannot clear.
    unsigned char difference = 0;
    for (int i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}

} // namespace

ApplicationRegistry::ApplicationRegistry(QObject *parent)
    : QObject(parent)
{
    // Editors and QSaveFile write in several steps; read the file once they are done.
    m_reloadTimer.setSingleShot(true);
    // Each notice restarts the timer, so the 50 ms count from the last one: notices at 0, 20 and
    // 40 ms lead to one read at about 90 ms.
    m_reloadTimer.setInterval(50);
    connect(&m_reloadTimer, &QTimer::timeout, this, &ApplicationRegistry::reload);
}

ApplicationRegistry::~ApplicationRegistry() = default;

bool ApplicationRegistry::open(const QString &fileName)
{
    // Ends the watch on the previous file; watchFile() makes a new watcher when it finds none.
    delete m_watcher;
    m_watcher = nullptr;
    // Made absolute so that a later change of the working directory does not point the registry at
    // another file.
    m_fileName = fileName.isEmpty() ? QString() : QFileInfo(fileName).absoluteFilePath();
    m_hashes.clear();
    m_errorString.clear();
    if (m_fileName.isEmpty())
        return true;
    // Reads straight into m_hashes, so it relies on readFile() leaving its target empty on
    // failure. No changed() is emitted for this read.
    if (!readFile(&m_hashes))
        return false;
    watchFile();
    return true;
}

QString ApplicationRegistry::fileName() const
{
    return m_fileName;
}

QString ApplicationRegistry::errorString() const
{
    return m_errorString;
}

QString ApplicationRegistry::addApplication(const QString &applicationId)
{
    if (!isValidApplicationId(applicationId)) {
        m_errorString = tr("Not a valid application id: %1").arg(applicationId);
        return QString();
    }
    // The generator fills the 32 bytes as eight 32-bit words; base64 without padding turns them
    // into 43 characters.
    QByteArray random(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(random.data()),
                                         reinterpret_cast<quint32 *>(random.data() + random.size()));
    QByteArray encoded = random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const QString certificate = QString::fromLatin1(encoded);
    // The certificate string holds its own characters by now, so both buffers can be wiped.
    SecureWipe::wipe(encoded);
    SecureWipe::wipe(random);

    // Keeping the whole map undoes both cases alike: a replaced hash comes back, and an id that
    // was new disappears again.
    const QHash<QString, QByteArray> previous = m_hashes;
    m_hashes.insert(applicationId, hashOf(certificate));
    if (!writeFile()) {
        m_hashes = previous;
        return QString();
    }
    // With a file, the watcher notices this write too, but reload() then finds equal entries and
    // emits nothing further.
    Q_EMIT changed(QStringList{applicationId});
    return certificate;
}

bool ApplicationRegistry::removeApplication(const QString &applicationId)
{
    const auto it = m_hashes.find(applicationId);
    if (it == m_hashes.end()) {
        m_errorString = tr("No application %1 is registered").arg(applicationId);
        return false;
    }
    // Copied first, because erase() ends the iterator and a failed write needs the hash to restore
    // the entry.
    const QByteArray hash = it.value();
    m_hashes.erase(it);
    if (!writeFile()) {
        m_hashes.insert(applicationId, hash);
        return false;
    }
    Q_EMIT changed(QStringList{applicationId});
    return true;
}

bool ApplicationRegistry::contains(const QString &applicationId) const
{
    return m_hashes.contains(applicationId);
}

QStringList ApplicationRegistry::applicationIds() const
{
    QStringList ids = m_hashes.keys();
    ids.sort();
    return ids;
}

int ApplicationRegistry::count() const
{
    return m_hashes.size();
}

QString ApplicationRegistry::applicationForCertificate(const QString &certificate) const
{
    if (certificate.isEmpty())
        return QString();
    const QByteArray hash = hashOf(certificate);
    QString found;
    // Goes on after a match, so the time taken does not depend on where the matching entry stands.
    for (auto it = m_hashes.cbegin(); it != m_hashes.cend(); ++it) {
        if (equalHashes(it.value(), hash))
            found = it.key();
    }
    return found;
}

bool ApplicationRegistry::isValidApplicationId(const QString &applicationId)
{
    return MessageLimits::isValidApplicationId(applicationId);
}

// Fills the target with the complete file or leaves it empty; m_errorString is set when it returns
// false.
bool ApplicationRegistry::readFile(QHash<QString, QByteArray> *entries)
{
    entries->clear();
    QFile file(m_fileName);
    // A missing file counts as success with no entries, so a reload after the file was deleted
    // empties the registry.
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        m_errorString = tr("Cannot read the registry %1: %2").arg(m_fileName, file.errorString());
        return false;
    }
    if (file.size() > MaximumFileSize) {
        m_errorString = tr("The registry %1 is too large").arg(m_fileName);
        return false;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        m_errorString = tr("The registry %1 is not valid JSON: %2 at offset %3")
                            .arg(m_fileName, error.errorString())
                            .arg(error.offset);
        return false;
    }
    // Valid JSON of another shape would otherwise read as an empty registry.
    const QString shape = tr(R"(expected {"applications": {"<id>": {"sha256": "<64 hex digits>"}}})");
    // For a document that is no object, object() is empty and the lookup gives an undefined value,
    // so the test can follow.
    const QJsonValue applicationsValue = document.object().value(QLatin1String("applications"));
    if (!document.isObject() || !applicationsValue.isObject()) {
        m_errorString = tr("The registry %1 has no \"applications\" object: %2")
                            .arg(m_fileName, shape);
        return false;
    }
    const QJsonObject applications = applicationsValue.toObject();
    for (auto it = applications.constBegin(); it != applications.constEnd(); ++it) {
        const QJsonValue hashValue = it.value().toObject().value(QLatin1String("sha256"));
        // fromHex() skips characters that are not hex digits, so the size alone proves little: 64
        // digits with a space among them still give 32 bytes, but fail the comparison with toHex()
        // below. Upper-case digits pass, as the text is lowered first.
        const QByteArray hash = QByteArray::fromHex(hashValue.toString().toLatin1());
        QString problem;
        if (!isValidApplicationId(it.key()))
            problem = tr("\"%1\" is not an application id").arg(it.key());
        else if (!it.value().isObject() || !hashValue.isString())
            problem = tr("\"%1\" has no \"sha256\" text").arg(it.key());
        else if (hash.size() != 32 || hash.toHex() != hashValue.toString().toLower().toLatin1())
            problem = tr("the \"sha256\" of \"%1\" is not 64 hex digits").arg(it.key());
        if (!problem.isEmpty()) {
            m_errorString = tr("The registry %1 has an invalid entry: %2").arg(m_fileName, problem);
            // One bad entry refuses the whole file, so the good entries read before it must go as
            // well.
            entries->clear();
            return false;
        }
        entries->insert(it.key(), hash);
    }
    return true;
}

bool ApplicationRegistry::writeFile()
{
    // A registry in memory has nothing to write, so adding and removing succeed without a file.
    if (m_fileName.isEmpty())
        return true;
    QJsonObject applications;
    for (auto it = m_hashes.cbegin(); it != m_hashes.cend(); ++it)
        applications.insert(it.key(), QJsonObject{{QStringLiteral("sha256"), QString::fromLatin1(it.value().toHex())}});
    const QByteArray content =
        QJsonDocument(QJsonObject{{QStringLiteral("applications"), applications}}).toJson();

    QDir().mkpath(QFileInfo(m_fileName).absolutePath());
    QSaveFile file(m_fileName);
    // Permissions are narrowed before the content goes in. QSaveFile writes to a temporary file
    // until commit(), so a failure in any of these steps leaves the old file in place.
    if (!file.open(QIODevice::WriteOnly)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(content) != content.size() || !file.commit()) {
        m_errorString = tr("Cannot write the registry %1: %2").arg(m_fileName, file.errorString());
        return false;
    }
    // The first write may have created the file or its directory, which could not be watched
    // before.
    watchFile();
    return true;
}

void ApplicationRegistry::watchFile()
{
    if (!m_watcher) {
        m_watcher = new QFileSystemWatcher(this);
        connect(m_watcher, &QFileSystemWatcher::fileChanged, &m_reloadTimer, qOverload<>(&QTimer::start));
        connect(m_watcher, &QFileSystemWatcher::directoryChanged, &m_reloadTimer, qOverload<>(&QTimer::start));
    }
    // Watch the directory as well: an atomic rewrite replaces the file, and the watch on the old
    // one is lost.
    const QString directory = QFileInfo(m_fileName).absolutePath();
    if (!m_watcher->directories().contains(directory) && QFileInfo(directory).isDir())
        m_watcher->addPath(directory);
    if (!m_watcher->files().contains(m_fileName) && QFileInfo::exists(m_fileName))
        m_watcher->addPath(m_fileName);
}

bool ApplicationRegistry::reload()
{
    if (m_fileName.isEmpty())
        return true;
    QHash<QString, QByteArray> entries;
    // A file caught half written by an editor is not taken; the next change notice brings the
    // finished one. Until then, and for a file that stays broken, the last good entries serve.
    if (!readFile(&entries)) {
        qCWarning(lcEngine).noquote() << m_errorString << "- keeping the" << m_hashes.size()
                                      << "application(s) read before";
        // Watched again even after a failed read, so that an edit finishing the same file is
        // noticed.
        watchFile();
        return false;
    }
    watchFile();
    QStringList differing;
    // Finds removed and replaced ids; the next loop adds the new ones, so no id appears twice.
    // With a and b before, and b (new hash) and c now, the result is a, b, c. A removed id yields
    // an empty value, which differs from its 32-byte hash.
    for (auto it = m_hashes.cbegin(); it != m_hashes.cend(); ++it) {
        if (entries.value(it.key()) != it.value())
            differing.append(it.key());
    }
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (!m_hashes.contains(it.key()))
            differing.append(it.key());
    }
    // Taken over before the signal, so connected slots that query the registry see the new
    // entries.
    m_hashes = entries;
    qCInfo(lcEngine).noquote() << "read the registry" << m_fileName << "with" << m_hashes.size() << "application(s)";
    if (!differing.isEmpty())
        Q_EMIT changed(differing);
    return true;
}

} // namespace Korvane
