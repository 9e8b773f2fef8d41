#ifndef KORVANE_XMPPCOMMANDLINE_H
#define KORVANE_XMPPCOMMANDLINE_H

#include <QCommandLineOption>
#include <QString>

class QCommandLineParser;

namespace Korvane {

class LocalEngineOptions;

/*!
    \class Korvane::XmppCommandLine
    \brief zelengined's options of the XMPP mode: the account, where its password is read from,
    the server, TLS, the resource and the application for ordinary clients' messages.

    The password is read from a file or from standard input, never from the command line or the
    environment, where other users and child processes could see it.
*/
class XmppCommandLine
{
public:
    XmppCommandLine();

    /*! Adds the options to \a parser. */
    void addTo(QCommandLineParser &parser) const;
    /*!
        Puts what \a parser found into \a options. Returns false, with \a error set, for a
        missing or contradicting option or a password that cannot be read.
    */
    bool apply(const QCommandLineParser &parser, LocalEngineOptions *options, QString *error) const;

private:
    QCommandLineOption m_jid;
    QCommandLineOption m_passwordFile;
    QCommandLineOption m_server;
    QCommandLineOption m_ca;
    QCommandLineOption m_plainText;
    QCommandLineOption m_resource;
    QCommandLineOption m_defaultApplication;
    QCommandLineOption m_pubsub;
};

} // namespace Korvane

#endif // KORVANE_XMPPCOMMANDLINE_H
