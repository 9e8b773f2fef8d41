/*
 * Gathers the settings of a channel: its title and description, the lists of who may subscribe,
 * who may publish and who is banned, and an access model for each of the first two groups. The
 * values are stored independently and nothing here enforces them: setting a list does not change
 * the access model, and the lists are not checked against each other. The channel's path and type
 * are not part of this data; the debug operator gets them through channelPath() and channelType().
 */
#include <korvane/channelconfiguration.h>

#include <QDebug>

namespace Korvane {

class ChannelConfigurationData : public QSharedData
{
public:
    virtual ~ChannelConfigurationData() = default;

    QString title;
    QString description;
    QStringList subscribers;
    QStringList publishers;
    QStringList banned;
    // Both models start at AccessModel0, whatever the lists hold. They are kept as int and cast
    // back to AccessModel in the getters.
    int subscriberAccessModel = ChannelConfiguration::AccessModel0;
    int publisherAccessModel = ChannelConfiguration::AccessModel0;
};

ChannelConfiguration::ChannelConfiguration()
    : d(new ChannelConfigurationData)
{
}

ChannelConfiguration::ChannelConfiguration(const ChannelConfiguration &other) = default;
ChannelConfiguration &ChannelConfiguration::operator=(const ChannelConfiguration &other) = default;
ChannelConfiguration::~ChannelConfiguration() = default;

QString ChannelConfiguration::title() const
{
    return d->title;
}

void ChannelConfiguration::setTitle(const QString &title)
{
    d->title = title;
}

QString ChannelConfiguration::description() const
{
    return d->description;
}

void ChannelConfiguration::setDescription(const QString &description)
{
    d->description = description;
}

QStringList ChannelConfiguration::subscribers() const
{
    return d->subscribers;
}

// The new list takes the place of the old one, as in the other two list setters: after setting a,
// b and then c, only c is left. An empty list clears it.
void ChannelConfiguration::setSubscribers(const QStringList &subscribers)
{
    d->subscribers = subscribers;
}

QStringList ChannelConfiguration::publishers() const
{
    return d->publishers;
}

void ChannelConfiguration::setPublishers(const QStringList &publishers)
{
    d->publishers = publishers;
}

QStringList ChannelConfiguration::banned() const
{
    return d->banned;
}

// An address put here is not taken out of the subscribers or publishers; a caller that wants that
// must set those lists as well.
void ChannelConfiguration::setBanned(const QStringList &banned)
{
    d->banned = banned;
}

ChannelConfiguration::AccessModel ChannelConfiguration::subscriberAccessModel() const
{
    return static_cast<AccessModel>(d->subscriberAccessModel);
}

void ChannelConfiguration::setSubscriberAccessModel(AccessModel model)
{
    d->subscriberAccessModel = model;
}

ChannelConfiguration::AccessModel ChannelConfiguration::publisherAccessModel() const
{
    return static_cast<AccessModel>(d->publisherAccessModel);
}

void ChannelConfiguration::setPublisherAccessModel(AccessModel model)
{
    d->publisherAccessModel = model;
}

// The lists are given by their sizes and the models by their numbers, so no subscriber's address
// is printed. The description is left out.
QDebug operator<<(QDebug debug, const ChannelConfiguration &configuration)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "ChannelConfiguration(path=" << configuration.channelPath()
                    << ", type=" << int(configuration.channelType())
                    << ", title=" << configuration.title()
                    << ", subscribers=" << configuration.subscribers().size()
                    << ", publishers=" << configuration.publishers().size()
                    << ", banned=" << configuration.banned().size()
                    << ", subscriberAccessModel=" << int(configuration.subscriberAccessModel())
                    << ", publisherAccessModel=" << int(configuration.publisherAccessModel()) << ')';
    return debug;
}

} // namespace Korvane
