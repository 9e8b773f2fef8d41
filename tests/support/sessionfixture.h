#ifndef KORVANE_TESTS_SESSIONFIXTURE_H
#define KORVANE_TESTS_SESSIONFIXTURE_H

#include "testengine.h"

#include <korvane/korvane.h>

#include <xmppbasemessage.h>
#include <xmppconnectionmessage.h>

#include <QSignalSpy>
#include <QtGlobal>
#include <QTest>

#include <memory>

// A Session connected to an in-process test engine over the real local socket.
struct SessionFixture
{
    TestEngine engine;
    std::unique_ptr<Korvane::Session> session;

    bool start()
    {
        if (!engine.listen())
            return false;
        session.reset(new Korvane::Session);
        return engine.waitForClient();
    }

    // The engine's connection message; state 5 makes the session take the application id.
    void pushConnection(int state, const QString &applicationId = QString(), int zelError = 0,
                        bool hasError = false)
    {
        XmppConnectionMessage message;
        message.setState(state);
        message.setApplicationId(applicationId);
        message.setZelError(XmppBaseMessage::XmppZelError(zelError));
        message.setHasError(hasError);
        engine.push(message);
    }

    // Pushes a send reply and waits for its signal: every message pushed before it has been
    // handled by then, so a test can check that one of them had no effect without sleeping.
    bool pushMarker()
    {
        QSignalSpy markers(session.get(), &Korvane::Session::pointToPointMessageSent);
        XmppBaseMessage marker(XmppBaseMessage::TypeSend);
        engine.push(marker);
        return markers.wait(5000);
    }

    // Registers nothing: just hands the session its application id and takes the wake-up
    // request that follows it.
    std::unique_ptr<XmppBaseMessage> connectAs(const QString &applicationId)
    {
        pushConnection(5, applicationId);
        return engine.takeRequest();
    }
};

// The first request identifier of every session in a process, drawn as the builder draws it.
inline quint32 requestIdBase()
{
    // The same generator the builder uses, so no replacement for the deprecated calls.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    qsrand(10000);
    return quint32(qrand());
    QT_WARNING_POP
}

inline QString requestIdText(int offset)
{
    return QString::number(requestIdBase() + quint32(offset));
}

#endif // KORVANE_TESTS_SESSIONFIXTURE_H
