/*
 * Declares the XMPP options and turns their parsed values into engine options. addTo() registers
 * them with the parser, and after parsing apply() checks them and fills a LocalEngineOptions, with
 * --xmpp-jid as the switch for the whole group. Its helpers read the password and split the server
 * argument. Checks stop at the first problem with a message in error, and by then some options may
 * have been set, so the result must be dropped when apply() returns false.
 */
#include "xmppcommandline.h"

#include <korvane/localengineoptions.h>

#include "securewipe.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace Korvane {

namespace {

// Reads the first line of \a path ("-": standard input) without its line end. Read a byte at a
// time into one buffer that is wiped afterwards: no stdio or QIODevice buffer keeps a copy, and
// standard input is not read past the line.
bool readPassword(const QString &path, QString *password, QString *error)
{
    const bool fromStdin = path == QLatin1String("-");
    // open() takes bytes, so the path is encoded the way the file system expects; O_CLOEXEC keeps
    // the descriptor from any program executed meanwhile.
    const int fd = fromStdin ? STDIN_FILENO : ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = QStringLiteral("cannot read the XMPP password from %1: %2").arg(path, QString::fromLocal8Bit(::strerror(errno)));
        return false;
    }
    constexpr int MaximumLength = 4096;
    QByteArray line;
    line.reserve(MaximumLength); // never reallocated, so no copy is left behind in freed memory
    bool failed = false;
    while (line.size() < MaximumLength) {
        char c = 0;
        const ssize_t got = ::read(fd, &c, 1);
        // A signal interrupted the read before any byte arrived, so it is simply repeated.
        if (got < 0 && errno == EINTR)
            continue;
        // Set before the break, to tell an error (-1) from the end of the file (0). The latter is
        // no failure: a last line without a newline is still a password.
        failed = got < 0;
        if (got <= 0 || c == '\n')
            break;
        line.append(c);
    }
    // Standard input belongs to the process and stays open.
    if (!fromStdin)
        ::close(fd);
    // A file with CRLF line ends leaves "pw\r" once the loop has stopped at the newline; the
    // carriage return is no part of the password.
    while (line.endsWith('\r'))
        line.chop(1);
    *password = QString::fromUtf8(line);
    SecureWipe::wipe(line);
    // Bytes that arrived before the error form only part of a password, so they are wiped and not
    // returned.
    if (failed) {
        SecureWipe::wipe(*password);
        *error = QStringLiteral("cannot read the XMPP password from %1").arg(path);
        return false;
    }
    // Also reached when the first line is blank, even if text follows on later lines.
    if (password->isEmpty()) {
        *error = QStringLiteral("no XMPP password in %1").arg(fromStdin ? QStringLiteral("standard input") : path);
        return false;
    }
    return true;
}

// Splits HOST, HOST:PORT, [IPv6] and [IPv6]:PORT.
bool splitServer(const QString &text, QString *host, quint16 *port)
{
    // Holds the port digits, if any. *port is written only when there are some, so the caller
    // presets it with the default.
    QString rest;
    if (text.startsWith(QLatin1Char('['))) {
        // For "[::1]:5223" the bracket closes at index 4, so the host is the three characters
        // "::1" and rest goes from ":5223" to "5223".
        const int end = text.indexOf(QLatin1Char(']'));
        if (end < 0)
            return false;
        *host = text.mid(1, end - 1);
        rest = text.mid(end + 1);
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))
            return false;
        rest = rest.mid(1);
    } else if (text.count(QLatin1Char(':')) == 1) {
        *host = text.section(QLatin1Char(':'), 0, 0);
        rest = text.section(QLatin1Char(':'), 1);
        // "host:" promises a port and gives none, so it is refused. Text with several colons and
        // no brackets, such as "::1", does not come here: the last branch takes it whole as a
        // host.
        if (rest.isEmpty())
            return false;
    } else {
        *host = text;
    }
    if (host->isEmpty())
        return false;
    if (!rest.isEmpty()) {
        bool ok = false;
        // Parsed wider than a port, so that 65536 is seen and refused; cast straight to quint16 it
        // would wrap to 0.
        const uint value = rest.toUInt(&ok);
        if (!ok || value == 0 || value > 65535)
            return false;
        *port = quint16(value);
    }
    return true;
}

} // namespace

// None of these options has a parser default. apply() therefore goes by isSet() and leaves the
// engine's own value in place for an option with a value that was not given.
XmppCommandLine::XmppCommandLine()
    : m_jid(QStringLiteral("xmpp-jid"),
            QStringLiteral("XMPP mode: be a client of the account <jid> (user@domain), so that applications of "
                           "other accounts are reachable."),
            QStringLiteral("jid"))
    , m_passwordFile(QStringLiteral("xmpp-password-file"),
                     QStringLiteral("Read the account's password from the first line of <file> (\"-\": standard "
                                    "input). Needed with --xmpp-jid."),
                     QStringLiteral("file"))
    , m_server(QStringLiteral("xmpp-server"),
               QStringLiteral("Connect to <host>[:<port>] (default: the JID's domain, port 5222)."),
               QStringLiteral("host[:port]"))
    , m_ca(QStringLiteral("xmpp-ca"),
           QStringLiteral("Trust the server certificates of the PEM <file> besides the system's."),
           QStringLiteral("file"))
    , m_plainText(QStringLiteral("xmpp-plain-text"),
                  QStringLiteral("Allow a link without TLS; only to a loopback server."))
    , m_resource(QStringLiteral("xmpp-resource"),
                 QStringLiteral("Ask the server for the resource <name> (default: engine)."), QStringLiteral("name"))
    , m_defaultApplication(QStringLiteral("xmpp-default-application"),
                           QStringLiteral("Deliver messages of ordinary XMPP clients to the application <id> "
                                          "(default: drop them)."),
                           QStringLiteral("id"))
    , m_pubsub(QStringLiteral("xmpp-pubsub"),
               QStringLiteral("Keep the channels on the publish-subscribe service <jid> (for instance pubsub.<domain>), "
                              "shared with other accounts (default: channels stay in the engine)."),
               QStringLiteral("jid"))
{
}

void XmppCommandLine::addTo(QCommandLineParser &parser) const
{
    // Has to run before the command line is parsed, or the parser would reject these options as
    // unknown.
    parser.addOptions({m_jid, m_passwordFile, m_server, m_ca, m_plainText, m_resource, m_defaultApplication, m_pubsub});
}

bool XmppCommandLine::apply(const QCommandLineParser &parser, LocalEngineOptions *options, QString *error) const
{
    if (!parser.isSet(m_jid)) {
        // Without --xmpp-jid the other options would have no effect, so the first one found is
        // refused by name: --xmpp-ca alone gives "--xmpp-ca needs --xmpp-jid".
        for (const QCommandLineOption *option : {&m_passwordFile, &m_server, &m_ca, &m_plainText, &m_resource,
                                                 &m_defaultApplication, &m_pubsub}) {
            if (parser.isSet(*option)) {
                *error = QStringLiteral("--%1 needs --xmpp-jid").arg(option->names().first());
                return false;
            }
        }
        return true;
    }
    // Looked up by its name, because main() defines this option; the two spellings have to stay
    // the same.
    if (parser.isSet(QStringLiteral("account"))) {
        *error = QStringLiteral("--account and --xmpp-jid exclude each other: in XMPP mode the server names the account");
        return false;
    }
    const QString jid = parser.value(m_jid);
    // Wants exactly one @ with text on both sides and no resource: "user@domain" passes, while
    // "user", "@domain" and "user@domain/phone" are refused.
    if (jid.count(QLatin1Char('@')) != 1 || jid.startsWith(QLatin1Char('@')) || jid.endsWith(QLatin1Char('@'))
        || jid.contains(QLatin1Char('/'))) {
        *error = QStringLiteral("--xmpp-jid wants user@domain, not \"%1\"").arg(jid);
        return false;
    }
    if (!parser.isSet(m_passwordFile)) {
        *error = QStringLiteral("--xmpp-jid needs --xmpp-password-file (a file, or - for standard input)");
        return false;
    }
    QString password;
    // readPassword() has already set error. The cheaper checks come first, so that a wrong JID
    // does not consume a line of standard input.
    if (!readPassword(parser.value(m_passwordFile), &password, error))
        return false;
    options->setXmppJid(jid);
    options->setXmppPassword(password);
    // The options share the one copy the engine needs; this name lets go of it.
    SecureWipe::wipe(password);
    if (parser.isSet(m_server)) {
        QString host;
        // Starts from the current port, so "host" alone keeps it and "host:5223" replaces it.
        quint16 port = options->xmppPort();
        if (!splitServer(parser.value(m_server), &host, &port)) {
            *error = QStringLiteral("--xmpp-server wants host or host:port, not \"%1\"").arg(parser.value(m_server));
            return false;
        }
        options->setXmppServer(host);
        options->setXmppPort(port);
    }
    if (parser.isSet(m_ca)) {
        // Checked now, so that a mistyped path is a usage error at the start.
        if (!QFileInfo(parser.value(m_ca)).isReadable()) {
            *error = QStringLiteral("cannot read the CA file %1").arg(parser.value(m_ca));
            return false;
        }
        options->setXmppCaFile(parser.value(m_ca));
    }
    // Written in both cases, so a missing flag turns plain text off explicitly.
    options->setXmppPlainTextAllowed(parser.isSet(m_plainText));
    if (parser.isSet(m_resource))
        options->setXmppResource(parser.value(m_resource));
    if (parser.isSet(m_defaultApplication))
        options->setXmppDefaultApplication(parser.value(m_defaultApplication));
    if (parser.isSet(m_pubsub))
        options->setXmppPubSubService(parser.value(m_pubsub));
    return true;
}

} // namespace Korvane
