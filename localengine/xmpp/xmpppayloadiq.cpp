/*
 * Carries a ready-made element as an IQ's child, written inside the envelope QXmppIq produces.
 */
#include "xmpppayloadiq.h"

namespace Korvane {

XmppPayloadIq::XmppPayloadIq(QXmppIq::Type type, const QString &to, const QXmppElement &payload)
    : QXmppIq(type)
    , m_payload(payload)
{
    setTo(to);
}

void XmppPayloadIq::toXmlElementFromChild(QXmlStreamWriter *writer) const
{
    m_payload.toXml(writer);
}

} // namespace Korvane
