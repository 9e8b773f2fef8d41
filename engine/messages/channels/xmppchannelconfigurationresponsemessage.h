#ifndef XMPPCHANNELCONFIGURATIONRESPONSEMESSAGE_H
#define XMPPCHANNELCONFIGURATIONRESPONSEMESSAGE_H

#include "xmppbasemessage.h"

#include <QString>
#include <QStringList>

/*!
    \class XmppChannelConfigurationResponseMessage
    \brief The configuration of a channel; a create request carries it too.
*/
class XmppChannelConfigurationResponseMessage : public XmppBaseMessage
{
public:
    /*! Constructs an empty message of type TypeChannelConfigurationResponse. */
    XmppChannelConfigurationResponseMessage();
    ~XmppChannelConfigurationResponseMessage() override;

    /*! Returns the path of the channel. */
    const QString &channelPath() const;
    /*! Sets channelPath() to \a value. */
    void setChannelPath(const QString &value);
    /*! Returns the channel title. */
    const QString &title() const;
    /*! Sets title() to \a value. */
    void setTitle(const QString &value);
    /*! Returns the channel description. */
    const QString &description() const;
    /*! Sets description() to \a value. */
    void setDescription(const QString &value);
    /*! Returns the applications allowed to subscribe. */
    QStringList subscribingApplicationList() const;
    /*! Sets subscribingApplicationList() to \a value. */
    void setSubscribingApplicationList(const QStringList &value);
    /*! Returns the applications allowed to publish. */
    QStringList publishingApplicationList() const;
    /*! Sets publishingApplicationList() to \a value. */
    void setPublishingApplicationList(const QStringList &value);
    /*! Returns the banned applications. */
    QStringList bannedApplicationList() const;
    /*! Sets bannedApplicationList() to \a value. */
    void setBannedApplicationList(const QStringList &value);
    /*!
        Returns the subscriber access model: the engine's reply code in a configuration reply,
        the model itself in a create request (EngineProtocol gives both).
    */
    int subscriberAccessModel() const;
    /*! Sets subscriberAccessModel() to \a value. */
    void setSubscriberAccessModel(int value);
    /*! Returns the publisher access model, given as subscriberAccessModel() is. */
    int publisherAccessModel() const;
    /*! Sets publisherAccessModel() to \a value. */
    void setPublisherAccessModel(int value);
    /*! Returns the channel type. */
    int nodeType() const;
    /*! Sets nodeType() to \a value. */
    void setNodeType(int value);

protected:
    /*! Constructs an empty message of type \a type, for the create request. */
    explicit XmppChannelConfigurationResponseMessage(XmppMessageType type);

private:
    QString m_channelPath;
    QString m_title;
    QString m_description;
    QStringList m_subscribingApplicationList;
    QStringList m_publishingApplicationList;
    QStringList m_bannedApplicationList;
    int m_subscriberAccessModel = 0;
    int m_publisherAccessModel = 0;
    int m_nodeType = 0;
};

#endif // XMPPCHANNELCONFIGURATIONRESPONSEMESSAGE_H
