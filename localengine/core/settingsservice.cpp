/*
 * Keeps each application's notification settings in a hash and, when there is a store, writes each
 * change to it as a CBOR map. The constructor fills the hash from the store, store() replaces an
 * entry and puts its record, and fill() answers from the hash alone. A put only joins the store's
 * open transaction, so a change lasts once somebody commits the store.
 */
#include "settingsservice.h"

#include "enginestore.h"
#include "xmppsettingsmessage.h"

#include <QCborMap>
#include <QCborValue>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace Korvane {

SettingsService::SettingsService(const QString &stateDirectory, int maximumIconBytes, EngineStore *store)
    : m_stateDirectory(stateDirectory)
    , m_store(store)
    , m_maximumIconBytes(maximumIconBytes)
{
    if (!m_store)
        return;
    const auto records = m_store->load(EngineStore::Settings);
    for (const auto &record : records) {
        // A record that does not parse as a CBOR map gives an empty map, and its settings then
        // fall back to false and no icon.
        const QCborMap map = QCborValue::fromCbor(record.second).toMap();
        Settings settings;
        settings.wakeUp = map.value(QLatin1String("wakeUp")).toBool();
        settings.usingNotificationUi = map.value(QLatin1String("usingNotificationUi")).toBool();
        settings.alert = map.value(QLatin1String("alert")).toBool();
        settings.nuiUpdate = map.value(QLatin1String("nuiUpdate")).toBool();
        settings.iconPath = map.value(QLatin1String("iconPath")).toString();
        // An icon file that went away is not claimed.
        if (!settings.iconPath.isEmpty() && !QFile::exists(settings.iconPath))
            settings.iconPath.clear();
        m_settings.insert(record.first, settings);
    }
}

SettingsService::~SettingsService() = default;

void SettingsService::store(const QString &applicationId, const XmppSettingsMessage &request)
{
    Settings &settings = m_settings[applicationId];
    settings.wakeUp = request.wakeUp();
    settings.usingNotificationUi = request.isUsingNotificationUi();
    settings.alert = request.isAlert();
    settings.nuiUpdate = request.isNuiUpdate();
    // An empty or rejected icon gives an empty path, so settings sent without an icon also drop
    // the one kept before.
    settings.iconPath = storeIcon(applicationId, request.iconData());
    if (m_store) {
        QCborMap map;
        map.insert(QLatin1String("wakeUp"), settings.wakeUp);
        map.insert(QLatin1String("usingNotificationUi"), settings.usingNotificationUi);
        map.insert(QLatin1String("alert"), settings.alert);
        map.insert(QLatin1String("nuiUpdate"), settings.nuiUpdate);
        map.insert(QLatin1String("iconPath"), settings.iconPath);
        m_store->put(EngineStore::Settings, applicationId, map.toCborValue().toCbor());
    }
}

void SettingsService::fill(const QString &applicationId, XmppGetSettingsMessage *reply) const
{
    const Settings settings = m_settings.value(applicationId);
    reply->setWakeUp(settings.wakeUp);
    reply->setUsingNotificationUi(settings.usingNotificationUi);
    reply->setIconPath(settings.iconPath);
    reply->setAlert(settings.alert);
    reply->setNuiUpdate(settings.nuiUpdate);
    reply->setRequesterApplicationId(applicationId);
}

QString SettingsService::storeIcon(const QString &applicationId, const QString &iconData) const
{
    // The file name is derived from the id rather than made of it, so no id can point elsewhere.
    const QString name = QString::fromLatin1(
        QCryptographicHash::hash(applicationId.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
    const QString path = QDir(m_stateDirectory).filePath(name + QLatin1String(".img"));
    // Bounds the text before it is decoded. With a limit of 100 bytes, (100 / 3 + 1) * 4 allows
    // 136 characters; these could still hold 102 bytes, so the decoded size is checked again
    // below.
    if (iconData.isEmpty() || iconData.size() > (m_maximumIconBytes / 3 + 1) * 4) {
        QFile::remove(path);
        return QString();
    }
    const auto decoded = QByteArray::fromBase64Encoding(iconData.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    QSaveFile file(path);
    // The checks stop at the first failure. The data goes to a temporary file that gets its
    // permissions before its content, and only commit() puts it in place of the old icon.
    if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.size() > m_maximumIconBytes
        || !file.open(QIODevice::WriteOnly)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(decoded.decoded) != decoded.decoded.size() || !file.commit()) {
        QFile::remove(path);
        return QString();
    }
    return path;
}

} // namespace Korvane
