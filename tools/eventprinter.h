#ifndef KORVANE_TOOLS_EVENTPRINTER_H
#define KORVANE_TOOLS_EVENTPRINTER_H

#include <QObject>
#include <QSet>

class Client;

namespace Korvane {
class Message;
}

/*!
    \class EventPrinter
    \brief Prints every message, receipt and subscription change that reaches the session,
    whatever the command: a one-shot command shows what arrived while it ran, so that nothing
    delivered to the application goes unseen.

    Receipts that a sender asks for are sent from within the received slot, the one moment the
    library lets a receiver ask for them, unless setSendReceipts(false) was called.
*/
class EventPrinter : public QObject
{
    Q_OBJECT

public:
    /*! Constructs a printer for the session of \a client. */
    explicit EventPrinter(Client &client);

    /*! Sends the receipts that senders ask for when \a send is true (the default). */
    void setSendReceipts(bool send) { m_sendReceipts = send; }
    /*! Marks every received message as consumed when \a consume is true. */
    void setConsume(bool consume) { m_consume = consume; }
    /*!
        With \a ownOnly true, prints only receipts of requests named by addOwnRequest(): other
        messages, receipts and subscription changes are neither printed nor answered.
    */
    void setOwnOnly(bool ownOnly) { m_ownOnly = ownOnly; }
    /*! Names \a id as a request of the running command, whose receipt is always printed. */
    void addOwnRequest(const QString &id) { m_ownRequests.insert(id); }

Q_SIGNALS:
    /*! One event was printed; \a isMessage tells a received message from a notice. */
    void printed(bool isMessage);

private:
    void received(const Korvane::Message &message, const QString &channel);

    Client &m_client;
    bool m_sendReceipts = true;
    bool m_consume = false;
    bool m_ownOnly = false;
    QSet<QString> m_ownRequests;
};

#endif // KORVANE_TOOLS_EVENTPRINTER_H
