#ifndef KORVANE_CHANNELCONFIGURATION_H
#define KORVANE_CHANNELCONFIGURATION_H

#include <korvane/korvane_export.h>
#include <korvane/channel.h>

#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>
#include <QStringList>

namespace Korvane {

class ChannelConfigurationData;

/*!
    \class Korvane::ChannelConfiguration
    \brief A Channel with its title, description, member lists and access models.

    Session::createChannel() takes one to set up a new channel, and
    Session::channelConfigurationReceived() delivers one that describes an existing channel.
    The three lists hold application identifiers.
*/
class KORVANE_EXPORT ChannelConfiguration : public Channel
{
public:
    /*! Who may subscribe to or publish on a channel. */
    enum AccessModel : int {
        AccessModel0 = 0, //!< engine code 1, and any code not listed
        AccessModel1 = 1, //!< engine code 6
        AccessModel2 = 2  //!< engine code 2
    };

    /*! Constructs a configuration with empty lists and AccessModel0 for both models. */
    ChannelConfiguration();
    /*! Constructs a copy of \a other that shares its data. */
    ChannelConfiguration(const ChannelConfiguration &other);
    /*! Makes this value share the data of \a other and returns it. */
    ChannelConfiguration &operator=(const ChannelConfiguration &other);
    /*! Destroys the value. */
    ~ChannelConfiguration() override;

    /*! Returns the title. */
    QString title() const;
    /*! Sets the title to \a title. */
    void setTitle(const QString &title);
    /*! Returns the description. */
    QString description() const;
    /*! Sets the description to \a description. */
    void setDescription(const QString &description);
    /*! Returns the subscribing applications. */
    QStringList subscribers() const;
    /*! Replaces the subscribing applications by \a subscribers. */
    void setSubscribers(const QStringList &subscribers);
    /*! Returns the publishing applications. */
    QStringList publishers() const;
    /*! Replaces the publishing applications by \a publishers. */
    void setPublishers(const QStringList &publishers);
    /*! Returns the banned applications. */
    QStringList banned() const;
    /*! Replaces the banned applications by \a banned. */
    void setBanned(const QStringList &banned);
    /*! Returns the subscriber access model. */
    AccessModel subscriberAccessModel() const;
    /*! Sets the subscriber access model to \a model. */
    void setSubscriberAccessModel(AccessModel model);
    /*! Returns the publisher access model. */
    AccessModel publisherAccessModel() const;
    /*! Sets the publisher access model to \a model. */
    void setPublisherAccessModel(AccessModel model);

private:
    QSharedDataPointer<ChannelConfigurationData> d;
};

/*! Writes \a configuration to \a debug in one line; lists appear as their lengths. */
KORVANE_EXPORT QDebug operator<<(QDebug debug, const ChannelConfiguration &configuration);

} // namespace Korvane

Q_DECLARE_METATYPE(Korvane::ChannelConfiguration)

#endif // KORVANE_CHANNELCONFIGURATION_H
