/*
 * Sends one message and ends the run once the requested outcome is reached: the acknowledgement
 * alone, the receipt as well, or a cancellation after a delay. readArguments() must have filled
 * the message before start() connects the handlers and makes the first request. With a JID given,
 * start() calls send() directly; otherwise it takes the JID from the account information. The
 * handlers note progress in m_accepted and m_receiptArrived and leave the next step to advance().
 */
#include "sendcommand.h"

#include "cancellation.h"
#include "client.h"
#include "eventprinter.h"
#include "identifiers.h"
#include "messageoptions.h"
#include "valueformatter.h"

#include <korvane/accountinformation.h>
#include <korvane/acknowledgement.h>
#include <korvane/address.h>
#include <korvane/jid.h>
#include <korvane/receipt.h>
#include <korvane/session.h>

#include <QCommandLineParser>
#include <QTimer>

using namespace Korvane;

void SendCommand::addArguments(QCommandLineParser &parser)
{
    parser.addPositionalArgument(QStringLiteral("application"), QStringLiteral("The receiving application's id."));
    parser.addPositionalArgument(QStringLiteral("payload"), QStringLiteral("The message text."), QStringLiteral("[payload]"));
    parser.addOption({QStringLiteral("jid"),
                      QStringLiteral("The receiver's JID (default: the engine's own account)."),
                      QStringLiteral("jid")});
    parser.addOption({QStringLiteral("receipt"), QStringLiteral("Ask for a delivery receipt and wait for it.")});
    MessageOptions::addTo(parser);
}

bool SendCommand::readArguments(const QCommandLineParser &parser, QString *error)
{
    const QStringList arguments = parser.positionalArguments();
    const bool fromFile = parser.isSet(QStringLiteral("payload-file"));
    // With --payload-file the application id stands alone; otherwise exactly two arguments are
    // needed. The at(0) and at(1) below rely on this check.
    if (arguments.size() != (fromFile ? 1 : 2)) {
        *error = fromFile ? QStringLiteral("expects the application id") : QStringLiteral("expects the application id and the payload");
        return false;
    }
    m_application = arguments.at(0);
    m_jid = parser.value(QStringLiteral("jid"));
    if (!Identifiers::checkApplicationId(m_application, QStringLiteral("the application"), error)
        || (parser.isSet(QStringLiteral("jid")) && !Identifiers::checkJid(m_jid, QStringLiteral("--jid"), error)))
        return false;
    m_waitForReceipt = parser.isSet(QStringLiteral("receipt"));
    m_cancelAfter = MessageOptions::cancelAfter(parser, error);
    // -2 is the failure value, with the error already set; -1 means no cancellation and passes.
    if (m_cancelAfter == -2)
        return false;
    // A delay of 0 counts as a cancellation too, so --cancel-after 0 is refused together with
    // --receipt.
    if (m_waitForReceipt && m_cancelAfter >= 0) {
        *error = QStringLiteral("--receipt and --cancel-after exclude each other");
        return false;
    }
    m_message.setRequestReceipt(m_waitForReceipt);
    return MessageOptions::apply(parser, fromFile ? QString() : arguments.at(1), &m_message, error);
}

void SendCommand::start(Client &client)
{
    m_client = &client;
    Session *session = client.session();
    // Acknowledgements of other requests are ignored by id. A failed check leaves m_accepted
    // false, which keeps advance() from going on.
    connect(session, &Session::pointToPointMessageSent, this, [this](const Acknowledgement &ack) {
        if (m_client->isFinished() || ack.id() != m_id.id())
            return;
        if (!m_client->check(ack, QStringLiteral("sending the message")))
            return;
        m_accepted = true;
        const Address to = m_message.toAddress();
        m_client->output().print(QStringLiteral("sent"),
                                 {{QStringLiteral("id"), m_id.id()}, {QStringLiteral("address"), ValueFormatter::toJson(to)}},
                                 QStringLiteral("sent %1 to %2").arg(m_id.id(), ValueFormatter::toText(to)));
        advance();
    });
    // A receipt that comes before the acknowledgement is only remembered: advance() returns until
    // m_accepted is set, and the acknowledgement's own call then finishes without waiting.
    connect(session, &Session::receiptReceived, this, [this](const Receipt &receipt) {
        if (m_client->isFinished() || !m_waitForReceipt || receipt.id() != m_id.id())
            return;
        m_receiptArrived = true; // the client's EventPrinter has printed it
        advance();
    });

    if (!m_jid.isEmpty()) {
        send(m_jid);
        return;
    }
    // The id is empty until send() has run; the test keeps a second account information signal
    // from sending the message again.
    connect(session, &Session::accountInformationReceived, this, [this](const AccountInformation &information) {
        if (!m_id.id().isEmpty() || m_client->isFinished())
            return;
        send(information.jid().fullJid());
    });
    client.await(QStringLiteral("the account information"));
    session->getAccountInformation();
}

void SendCommand::send(const QString &jid)
{
    Address to;
    to.setJid(Jid(jid));
    to.setApplicationId(m_application);
    // The address is kept in the member message because the acknowledgement handler reads it back
    // for its output.
    m_message.setToAddress(to);
    m_client->await(QStringLiteral("the acknowledgement of the message"));
    m_id = m_client->session()->sendMessage(&m_message);
    m_client->events()->addOwnRequest(m_id.id());
    m_client->check(m_id, QStringLiteral("the message"));
}

void SendCommand::advance()
{
    if (!m_accepted)
        return;
    if (m_cancelAfter >= 0) {
        m_client->stopWaiting();
        auto *cancellation = new Cancellation(*m_client, {m_id}, this);
        // The delay runs from the acknowledgement, not from the send: 2 seconds arrive here as
        // 2000 milliseconds. The cancellation is the timer's context, so it is not started if that
        // object is gone.
        QTimer::singleShot(m_cancelAfter, cancellation, &Cancellation::start);
        // Keeps a later call from scheduling a second cancellation.
        m_cancelAfter = -1;
    } else if (m_waitForReceipt && !m_receiptArrived) {
        m_client->await(QStringLiteral("the receipt"));
    } else {
        m_client->finish(ExitStatus::Success);
    }
}
