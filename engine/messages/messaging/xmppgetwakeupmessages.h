#ifndef XMPPGETWAKEUPMESSAGES_H
#define XMPPGETWAKEUPMESSAGES_H

#include "xmpprequestermessage.h"

#include <QString>

/*!
    \class XmppGetWakeupMessages
    \brief A request for the wake-up messages the engine holds for the application.

    Its requesterApplicationId() names the application whose messages are asked for.
*/
class XmppGetWakeupMessages : public XmppRequesterMessage
{
public:
    /*! Constructs an empty message of type TypeGetWakeupMessages. */
    XmppGetWakeupMessages();
    ~XmppGetWakeupMessages() override;

    /*! Returns a flag passed on as given. */
    bool isFirstFlag() const;
    /*! Sets isFirstFlag() to \a value. */
    void setFirstFlag(bool value);
    /*! Returns a flag passed on as given. */
    bool isSecondFlag() const;
    /*! Sets isSecondFlag() to \a value. */
    void setSecondFlag(bool value);
    /*! Returns a marker text, the request identifier. */
    const QString &startMarker() const;
    /*! Sets startMarker() to \a value. */
    void setStartMarker(const QString &value);
    /*! Returns a marker text, the request identifier. */
    const QString &endMarker() const;
    /*! Sets endMarker() to \a value. */
    void setEndMarker(const QString &value);
    /*! Returns a flag passed on as given. */
    bool isThirdFlag() const;
    /*! Sets isThirdFlag() to \a value. */
    void setThirdFlag(bool value);
    /*! Returns a flag passed on as given. */
    bool isFourthFlag() const;
    /*! Sets isFourthFlag() to \a value. */
    void setFourthFlag(bool value);

private:
    bool m_isFirstFlag = false;
    bool m_isSecondFlag = false;
    QString m_startMarker;
    QString m_endMarker;
    bool m_isThirdFlag = false;
    bool m_isFourthFlag = false;
};

#endif // XMPPGETWAKEUPMESSAGES_H
