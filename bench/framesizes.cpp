/*
 * Builds one fixed send request from ids, names and a text that stay constant within a process, so
 * repeated calls pass the builder the same values.
 */
#include "framesizes.h"

#include <xmppmessagebuilder.h>

#include <QUuid>

namespace {

// Drawn once as the program starts: the id differs between runs, but its text keeps 38 characters,
// braces and hyphens included.
const QString ipcId = QUuid::createUuid().toString();
const QString requestId = QStringLiteral("482710003");
const QString sender = QStringLiteral("org.korvane.bench.a");
const QString receiver = QStringLiteral("org.korvane.bench.b");
const QString account = QStringLiteral("user@localhost.localdomain/engine");

} // namespace

const char *FrameSizes::payload()
{
    return "Build 4711 finished: 312 tests passed, 0 failed. Artifacts are ready for download.";
}

std::unique_ptr<XmppSendMessage> FrameSizes::typicalSendRequest()
{
    // The caller owns the result and needs the full XmppSendMessage type to destroy it.
    return std::unique_ptr<XmppSendMessage>(XmppMessageBuilder::createSendMessage(
        ipcId, requestId, sender, account, receiver, QString::fromLatin1(payload()), QString(), QString(), receiver,
        sender, QString(), QStringLiteral("Build finished"), QString(), QString(), false, false, false, false, 0,
        BaseMessage::XmppMessageDirection(1), BaseMessage::XmppGeneralError(0), XmppBaseMessage::XmppZelError(0),
        BaseMessage::XmppChannelError(0), BaseMessage::XmppErrorType(0), BaseMessage::XmppErrorFeature(0)));
}
