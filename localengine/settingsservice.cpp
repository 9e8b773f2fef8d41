/*
 * Keeps each application's notification settings in memory and its icon as a file in the state
 * directory. store() replaces the whole set, and fill() copies it into a reply, with default
 * values for an application that stored none. An icon that is absent or cannot be taken removes
 * the earlier file and leaves an empty path.
 */
#include "settingsservice.h"

#include "xmppsettingsmessage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace Korvane {

SettingsService::SettingsService(const QString &stateDirectory, int maximumIconBytes)
    : m_stateDirectory(stateDirectory)
    , m_maximumIconBytes(maximumIconBytes)
{
}

SettingsService::~SettingsService() = default;

void SettingsService::store(const QString &applicationId, const XmppSettingsMessage &request)
{
    Settings &settings = m_settings[applicationId];
    settings.wakeUp = request.wakeUp();
    settings.usingNotificationUi = request.isUsingNotificationUi();
    settings.alert = request.isAlert();
    settings.nuiUpdate = request.isNuiUpdate();
    settings.iconPath = storeIcon(applicationId, request.iconData());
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
    // Bounds the text before decoding, at four characters per three bytes: a limit of 100 bytes
    // allows (33 + 1) * 4 = 136 characters. Those can hold up to 102 bytes, so the decoded size is
    // checked again below.
    if (iconData.isEmpty() || iconData.size() > (m_maximumIconBytes / 3 + 1) * 4) {
        QFile::remove(path);
        return QString();
    }
    const auto decoded = QByteArray::fromBase64Encoding(iconData.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    QSaveFile file(path);
    // The order matters: permissions are narrowed before the data is written, and commit()
    // replaces the old icon only after a full write.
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
