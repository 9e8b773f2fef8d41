#ifndef KORVANE_REGISTRAR_H
#define KORVANE_REGISTRAR_H

#include "protocol.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

namespace Korvane {

class ApplicationRegistry;
class ClientConnection;
class EngineContext;

/*!
    \class Korvane::Registrar
    \internal
    \brief Registration: which connection is which application, by the certificates of the
    registry, and the certificate demand when a registry entry changes.

    One connection per application: the newest registration wins and the one before is told why
    it lost. A changed or removed registry entry suspends the application's connection until it
    answers the certificate demand with the certificate the registry now holds, within the
    certificate answer time-out. A connection that keeps trying wrong certificates has its
    requests held back for a growing delay, so that guessing is slow; the others are served
    meanwhile.
*/
class Registrar : public QObject
{
    Q_OBJECT

public:
    /*! Constructs the registration of \a engine with the applications of \a registry. */
    Registrar(EngineContext *engine, ApplicationRegistry *registry);
    ~Registrar() override;

    /*! Registers \a connection by \a certificate, or refuses it (state 3 / 5). */
    void registerApplication(ClientConnection *connection, const QString &certificate);
    /*! Ends the registration of \a connection on its request (state 4). */
    void unregister(ClientConnection *connection);
    /*! Asks every registered connection for its certificate, keeping it served meanwhile. */
    void requestCertificates();
    /*! Forgets \a connection, which closed. */
    void forget(ClientConnection *connection);
    /*! Forgets every registration, as the engine stops. */
    void clear();

    /*! Sends \a connection the connection state \a state with the engine error \a code. */
    void sendConnectionState(ClientConnection *connection, EngineProtocol::ConnectionState state,
                             EngineProtocol::ErrorCode code);

    /*! Returns the connection registered as \a applicationId that may receive, or null. */
    ClientConnection *deliverableConnection(const QString &applicationId) const;
    /*! Returns the number of connections registered as an application. */
    int registeredCount() const { return m_registered.size(); }

Q_SIGNALS:
    /*! \a applicationId registered (again): what waited for it may go out. */
    void applicationRegistered(const QString &applicationId);

private:
    //! Whether a certificate demand stops the service until it is answered.
    enum class Demand { Suspend, KeepServing };

    void refuse(ClientConnection *connection, EngineProtocol::ConnectionState state,
                EngineProtocol::ErrorCode code);
    void endRegistration(ClientConnection *connection);
    void demandCertificate(ClientConnection *connection, Demand demand);
    void certificateNotAnswered(ClientConnection *connection);
    void registryChanged(const QStringList &applicationIds);

    EngineContext *m_engine;
    ApplicationRegistry *m_registry;
    QHash<QString, ClientConnection *> m_registered;
};

} // namespace Korvane

#endif // KORVANE_REGISTRAR_H
