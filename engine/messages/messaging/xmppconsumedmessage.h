#ifndef XMPPCONSUMEDMESSAGE_H
#define XMPPCONSUMEDMESSAGE_H

#include "xmppbasemessage.h"

#include <QString>
#include <QStringList>

/*!
    \class XmppConsumedMessage
    \brief Marks received messages as consumed.
*/
class XmppConsumedMessage : public XmppBaseMessage
{
public:
    /*! Constructs an empty message of type TypeConsumed. */
    XmppConsumedMessage();
    ~XmppConsumedMessage() override;

    /*! Returns the identifiers of the consumed messages. */
    QStringList consumedMessageIdList() const;
    /*! Sets consumedMessageIdList() to \a value. */
    void setConsumedMessageIdList(const QStringList &value);

private:
    QStringList m_consumedMessageIdList;
};

#endif // XMPPCONSUMEDMESSAGE_H
