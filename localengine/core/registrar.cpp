/*
 * Binds client connections to application ids and keeps at most one connection per application in
 * m_registered. A registration looks the certificate up in the registry, takes the place of an
 * older connection, answers with a state message and then signals that the application is there.
 * Each connection also carries its own application id and registration state, which have to change
 * together with the map. Refusal, unregistering, replacement and an unanswered demand all end in
 * refuse(), while a closed connection is only taken out of the map.
 */
#include "registrar.h"

#include "applicationregistry.h"
#include "clientconnection.h"
#include "engineerror.h"
#include "enginecontext.h"
#include "enginelogging.h"

#include "xmppconnectionmessage.h"

namespace Korvane {

Registrar::Registrar(EngineContext *engine, ApplicationRegistry *registry)
    : m_engine(engine)
    , m_registry(registry)
{
    connect(m_registry, &ApplicationRegistry::changed, this, &Registrar::registryChanged);
}

Registrar::~Registrar() = default;

namespace {

// Wrong certificates a connection may try at full speed: a mistyped one, a registry that was
// just edited. After them each further one holds the connection's requests back for a delay
// that doubles, from FirstDelay up to MaximumDelay, so guessing is slow; other connections are
// served meanwhile.
constexpr int FreeWrongCertificates = 3;
constexpr int FirstDelay = 100;
constexpr int MaximumDelay = 5000;

// Expects a count above FreeWrongCertificates, as a smaller one would give a negative shift. The
// 4th wrong certificate gives 100 ms, the 5th 200, the 9th 3200, and the 10th would give 6400 but
// is cut to 5000. The limit of 10 doublings keeps the shift from overflowing however high the
// count goes.
int delayAfter(int wrongCertificates)
{
    const int doublings = qMin(wrongCertificates - FreeWrongCertificates - 1, 10);
    return qMin(MaximumDelay, FirstDelay << doublings);
}

} // namespace

void Registrar::registerApplication(ClientConnection *connection, const QString &certificate)
{
    const QString applicationId = m_registry->applicationForCertificate(certificate);
    if (applicationId.isEmpty()) {
        qCInfo(lcEngine).noquote() << "refused a registration: unknown or missing certificate";
        // This also ends a registration the connection already held: a registered application that
        // sends a wrong certificate is out of the map afterwards.
        refuse(connection, EngineProtocol::StateRefused, EngineProtocol::NotAuthorized);
        const int wrong = connection->countWrongCertificate();
        if (wrong > FreeWrongCertificates) {
            if (wrong == FreeWrongCertificates + 1)
                qCWarning(lcEngine).noquote() << "connection" << connection->serial() << "tried" << wrong
                                              << "wrong certificates: its requests are slowed down from now on";
            connection->delayRequests(delayAfter(wrong));
        }
        return;
    }
    // A connection that changes to another application gives up its old entry first, while it
    // still carries the old id by which the entry is found.
    if (connection->applicationId() != applicationId)
        endRegistration(connection);
    ClientConnection *previous = m_registered.value(applicationId);
    if (previous && previous != connection) {
        qCInfo(lcEngine).noquote() << "application" << applicationId << "registered again: the older session is replaced";
        // Clears the older connection's application id too, so that its later close can't touch
        // the entry inserted below.
        refuse(previous, EngineProtocol::StateRefused, EngineProtocol::Replaced);
    }

    // Needed for a connection that answers a demand under the same id, since endRegistration() was
    // not called for it above.
    connection->stopCertificateDeadline();
    connection->setApplicationId(applicationId);
    // The registration's IPC id names the session; a raw client that sends none is bound to no
    // session, and its outcomes go to whichever one of its application is registered.
    connection->setSessionId(connection->ipcId());
    // Also lifts a suspension, so deliverableConnection() can return the connection again.
    connection->setRegistration(ClientConnection::Registration::Registered);
    m_registered.insert(applicationId, connection);
    XmppConnectionMessage message;
    message.setState(EngineProtocol::StateRegistered);
    message.setApplicationId(applicationId);
    m_engine->send(connection, &message);
    qCInfo(lcEngine).noquote() << "application" << applicationId << "registered";
    // Comes last, so that a slot called directly already finds the new connection in the map.
    Q_EMIT applicationRegistered(applicationId);
}

void Registrar::unregister(ClientConnection *connection)
{
    if (!connection->applicationId().isEmpty())
        qCInfo(lcEngine).noquote() << "application" << connection->applicationId() << "unregistered";
    // The connection gets its answer even if it was not registered.
    refuse(connection, EngineProtocol::StateUnregistered, EngineProtocol::NoError);
}

void Registrar::refuse(ClientConnection *connection, EngineProtocol::ConnectionState state,
                       EngineProtocol::ErrorCode code)
{
    endRegistration(connection);
    // The state message still carries the application id the connection had.
    sendConnectionState(connection, state, code);
    connection->setApplicationId(QString());
}

void Registrar::endRegistration(ClientConnection *connection)
{
    connection->stopCertificateDeadline();
    const QString applicationId = connection->applicationId();
    // The entry may belong to a newer connection of the same application, which has to stay.
    if (!applicationId.isEmpty() && m_registered.value(applicationId) == connection)
        m_registered.remove(applicationId);
    connection->setRegistration(ClientConnection::Registration::None);
}

void Registrar::sendConnectionState(ClientConnection *connection, EngineProtocol::ConnectionState state,
                                    EngineProtocol::ErrorCode code)
{
    XmppConnectionMessage message;
    message.setState(state);
    EngineError::engine(code).applyTo(&message);
    m_engine->send(connection, &message);
}

void Registrar::demandCertificate(ClientConnection *connection, Demand demand)
{
    // With KeepServing the state is left as it is, so a connection that is already suspended stays
    // suspended.
    if (demand == Demand::Suspend)
        connection->setRegistration(ClientConnection::Registration::Suspended);
    XmppConnectionMessage message;
    message.setState(EngineProtocol::StateCertificateDemand);
    m_engine->send(connection, &message);
    // Demands can repeat on one connection; the unique connection keeps a missed deadline from
    // being handled more than once.
    connect(connection, &ClientConnection::certificateDeadlinePassed, this, &Registrar::certificateNotAnswered,
            Qt::UniqueConnection);
    connection->startCertificateDeadline(m_engine->options().certificateAnswerTimeout);
}

void Registrar::certificateNotAnswered(ClientConnection *connection)
{
    // Logged before refuse(), which clears the id.
    qCInfo(lcEngine).noquote() << "application" << connection->applicationId()
                               << "did not answer the certificate demand in time: registration ended";
    refuse(connection, EngineProtocol::StateRefused, EngineProtocol::CertificateTimeout);
}

void Registrar::registryChanged(const QStringList &applicationIds)
{
    // A changed or removed entry stops the service of its application until it proves, with the
    // certificate the registry now holds, that it is still entitled to it.
    for (const QString &applicationId : applicationIds) {
        // The suspended connection keeps its place in the map, so it still counts in
        // registeredCount().
        if (ClientConnection *connection = m_registered.value(applicationId))
            demandCertificate(connection, Demand::Suspend);
    }
}

void Registrar::requestCertificates()
{
    // The loop runs over a copy, so a change to the map while demands go out can't upset it.
    const QList<ClientConnection *> registered = m_registered.values();
    for (ClientConnection *connection : registered)
        demandCertificate(connection, Demand::KeepServing);
}

// Sends nothing and leaves the connection's own state alone, unlike endRegistration().
void Registrar::forget(ClientConnection *connection)
{
    const QString applicationId = connection->applicationId();
    if (!applicationId.isEmpty() && m_registered.value(applicationId) == connection)
        m_registered.remove(applicationId);
}

void Registrar::clear()
{
    m_registered.clear();
}

ClientConnection *Registrar::deliverableConnection(const QString &applicationId) const
{
    // An entry in the map is not enough: a suspended connection is still listed but gets no
    // deliveries.
    ClientConnection *connection = m_registered.value(applicationId);
    if (!connection || connection->registration() != ClientConnection::Registration::Registered
        || !connection->isOpen()) {
        return nullptr;
    }
    return connection;
}

} // namespace Korvane
