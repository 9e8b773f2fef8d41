#ifndef KORVANE_XMPPDISCOINFO_H
#define KORVANE_XMPPDISCOINFO_H

#include <QXmppClientExtension.h>

#include <QStringList>

class QDomElement;

namespace Korvane {

/*!
    \class Korvane::XmppDiscoInfo
    \internal
    \brief Answers the service discovery queries (XEP-0030) that reach the engine's resource
    with what the engine really does.

    QXmpp's discovery manager lists, besides its extensions' features, message features of its
    own (chat states, XHTML-IM, markers, corrections, invitations, out-of-band data) that the
    engine never acts on, and leaves out receipts, which it does answer. The backend takes that
    manager out of the client and puts this extension in its place.
*/
class XmppDiscoInfo : public QXmppClientExtension
{
    Q_OBJECT

public:
    /*! The features the engine's link advertises, in the order of the answer. */
    static QStringList features();

    bool handleStanza(const QDomElement &stanza) override;
};

} // namespace Korvane

#endif // KORVANE_XMPPDISCOINFO_H
