#ifndef XMPPCHANNELSUBSCRIPTIONRESPONSEMESSAGE_H
#define XMPPCHANNELSUBSCRIPTIONRESPONSEMESSAGE_H

#include "xmppbasemessage.h"

#include <QList>
#include <QString>

/*!
    \class XmppChannelSubscriptionResponseMessage
    \brief The subscribers of a channel.
*/
class XmppChannelSubscriptionResponseMessage : public XmppBaseMessage
{
public:
    /*! One subscriber of a channel. */
    struct JidSubscriptionItem {
        QString jid; //!< the JID of the subscriber
        QString applicationId; //!< the application id of the subscriber
        QString subscriptionId; //!< the subscription identifier
        QString subscription; //!< the subscription state text
        QString channelPath; //!< the path of the channel
    };

    /*! Constructs an empty message of type TypeChannelSubscriptionResponse. */
    XmppChannelSubscriptionResponseMessage();
    ~XmppChannelSubscriptionResponseMessage() override;

    /*! Returns the path of the channel. */
    const QString &channelSubscription() const;
    /*! Sets channelSubscription() to \a value. */
    void setChannelSubscription(const QString &value);
    /*! Returns the subscribers. */
    QList<JidSubscriptionItem> jidSubscriptionItemList() const;
    /*! Sets jidSubscriptionItemList() to \a value. */
    void setJidSubscriptionItemList(const QList<JidSubscriptionItem> &value);

private:
    QString m_channelSubscription;
    QList<JidSubscriptionItem> m_jidSubscriptionItemList;
};

#endif // XMPPCHANNELSUBSCRIPTIONRESPONSEMESSAGE_H
