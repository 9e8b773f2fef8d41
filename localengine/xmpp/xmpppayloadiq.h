#ifndef KORVANE_XMPPPAYLOADIQ_H
#define KORVANE_XMPPPAYLOADIQ_H

#include <QXmppElement.h>
#include <QXmppIq.h>

namespace Korvane {

/*!
    \class Korvane::XmppPayloadIq
    \internal
    \brief An IQ whose child element is built by hand: the publish-subscribe use cases that
    QXmpp 1.4 has no class for.
*/
class XmppPayloadIq : public QXmppIq
{
public:
    XmppPayloadIq(QXmppIq::Type type, const QString &to, const QXmppElement &payload);

protected:
    void toXmlElementFromChild(QXmlStreamWriter *writer) const override;

private:
    QXmppElement m_payload;
};

} // namespace Korvane

#endif // KORVANE_XMPPPAYLOADIQ_H
