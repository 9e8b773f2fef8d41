#ifndef XMPPACCOUNTMESSAGE_H
#define XMPPACCOUNTMESSAGE_H

#include "xmppbasemessage.h"

#include <QString>

/*!
    \class XmppAccountMessage
    \brief A request for the account information, and the reply carrying it.
*/
class XmppAccountMessage : public XmppBaseMessage
{
public:
    /*! Constructs an empty message of type TypeAccount. */
    XmppAccountMessage();
    ~XmppAccountMessage() override;

    /*! Returns the full JID of the account. */
    const QString &fullJid() const;
    /*! Sets fullJid() to \a value. */
    void setFullJid(const QString &value);

private:
    QString m_fullJid;
};

#endif // XMPPACCOUNTMESSAGE_H
