/*
 * Turns one channel action from the command line into one session request and reports its
 * acknowledged answer. readArguments() must succeed first: it checks the input and fills the path
 * and, where the action needs them, the configuration, message or affiliation. start() then
 * connects the handler for the answer before request() sends anything, and that handler prints the
 * result and ends the client or, after a publish, may hand over to a cancellation. Setting an
 * affiliation by application id alone puts a fetch of the account information before the request.
 * m_id joins the two halves: request() stores it and the handlers ignore acknowledgements with
 * another id.
 */
#include "channelcommand.h"

#include "cancellation.h"
#include "client.h"
#include "identifiers.h"
#include "messageoptions.h"
#include "valueformatter.h"

#include <korvane/accountinformation.h>
#include <korvane/acknowledgement.h>
#include <korvane/channel.h>
#include <korvane/jid.h>
#include <korvane/session.h>
#include <korvane/subscriber.h>

#include <QCommandLineParser>
#include <QJsonArray>
#include <QTimer>

using namespace Korvane;

namespace {

using Action = ChannelCommand::Action;

// What the engine means by each refusal of a channel request: it answers with XMPP error
// conditions, whose names say little about the rule that was broken ("not-allowed" on a create
// is a parent that is a leaf). A condition the engine never gives comes from an XMPP server and
// keeps its names.
QString refusalMeaning(Action action, const Acknowledgement &ack)
{
    // Other kinds of error, a timeout among them, get a null string, which makes Client::check()
    // fall back on its own wording and, for a timeout, on its own exit status.
    if (ack.errorType() != Acknowledgement::ServerError)
        return QString();
    // The key is compared whole, in the form type/condition/detail, and the slash stays when there
    // is no detail. So "cancel/not-allowed/" does not match "cancel/not-allowed/closed-node", and
    // the order of those two tests does not matter.
    const QString key = ValueFormatter::serverErrorKey(ack);
    // The actions for which a plain "forbidden" is worded as a missing ownership. Reading the
    // configuration is not one of them, so there it is worded as a ban.
    const bool ownerOnly = action == Action::Delete || action == Action::Affiliations
        || action == Action::SetAffiliation || action == Action::Subscribers;
    if (key == QLatin1String("modify/bad-request/nodeid-required"))
        return QStringLiteral("the path is not a channel path");
    // Discovery takes the path as a starting point and not as the channel itself, hence the wider
    // wording.
    if (key == QLatin1String("cancel/item-not-found/"))
        return action == Action::Discover ? QStringLiteral("no channel at or below the path")
                                          : QStringLiteral("no such channel");
    if (key == QLatin1String("cancel/conflict/"))
        return QStringLiteral("the channel exists");
    // The same key has one meaning for a create and another for a change of affiliation. For other
    // actions it matches neither test and ends in the null string below.
    if (key == QLatin1String("cancel/not-allowed/") && action == Action::Create)
        return QStringLiteral("the parent is a leaf");
    if (key == QLatin1String("cancel/not-allowed/") && action == Action::SetAffiliation)
        return QStringLiteral("the change would leave the channel without an owner");
    if (key == QLatin1String("wait/resource-constraint/max-nodes-exceeded"))
        return QStringLiteral("the engine holds as many channels as it may");
    if (key == QLatin1String("modify/not-acceptable/invalid-options"))
        return QStringLiteral("an option is out of range or too long");
    // One condition has three readings: ownership for the owner's actions, the right to publish
    // for a publish, and a ban for the rest, such as subscribe.
    if (key == QLatin1String("auth/forbidden/")) {
        if (ownerOnly)
            return QStringLiteral("not the owner");
        return action == Action::Publish ? QStringLiteral("not allowed to publish to the channel")
                                         : QStringLiteral("banned from the channel");
    }
    if (key == QLatin1String("cancel/not-allowed/closed-node"))
        return QStringLiteral("the channel's subscriber access model refuses it");
    if (key == QLatin1String("cancel/feature-not-implemented/unsupported"))
        return QStringLiteral("the channel is a collection");
    if (key == QLatin1String("cancel/unexpected-request/not-subscribed"))
        return QStringLiteral("not subscribed");
    if (key == QLatin1String("modify/jid-malformed/invalid-jid"))
        return QStringLiteral("the affiliation names no application of this account and no other account");
    // The bare condition, without a detail, is explained for a change of affiliation alone; with
    // "nodeid-required" it was already caught by the first test.
    if (key == QLatin1String("modify/bad-request/") && action == Action::SetAffiliation)
        return QStringLiteral("not an affiliation");
    // Null means that no wording is known, and Client::check() then prints the acknowledgement's
    // own error text.
    return QString();
}

} // namespace

ChannelCommand::ChannelCommand(Action action)
    : m_action(action)
{
}

// Declares the arguments per action. readArguments() looks the options up by the same names, so a
// renamed option has to change in both. The parser does not enforce positional arguments, and the
// square brackets in their syntax are only help text: the number is checked in readArguments().
void ChannelCommand::addArguments(QCommandLineParser &parser)
{
    const QString path = QStringLiteral("path");
    const QString pathHelp = QStringLiteral("The channel's path.");
    switch (m_action) {
    case Action::Create:
        parser.addPositionalArgument(path, pathHelp);
        // Nothing in these definitions marks an option as repeatable; that comes from reading
        // subscriber, publisher and banned with values(), while the others are read with value(),
        // which gives the last one set.
        parser.addOptions({
            {QStringLiteral("title"), QStringLiteral("The channel's title."), QStringLiteral("text")},
            {QStringLiteral("description"), QStringLiteral("The channel's description."), QStringLiteral("text")},
            {QStringLiteral("type"), QStringLiteral("leaf (the default) or collection."), QStringLiteral("type")},
            {QStringLiteral("subscriber-access"),
             QStringLiteral("Who may subscribe: open (the default), whitelist or closed."), QStringLiteral("model")},
            {QStringLiteral("publisher-access"),
             QStringLiteral("Who may publish: open (the default), whitelist or closed."), QStringLiteral("model")},
            {QStringLiteral("subscriber"), QStringLiteral("An application that may subscribe (repeatable)."),
             QStringLiteral("application")},
            {QStringLiteral("publisher"), QStringLiteral("An application that may publish (repeatable)."),
             QStringLiteral("application")},
            {QStringLiteral("banned"), QStringLiteral("An application that is banned (repeatable)."),
             QStringLiteral("application")},
        });
        break;
    case Action::Publish:
        parser.addPositionalArgument(path, pathHelp);
        parser.addPositionalArgument(QStringLiteral("payload"), QStringLiteral("The message text."),
                                     QStringLiteral("[payload]"));
        MessageOptions::addTo(parser);
        break;
    case Action::Discover:
        parser.addPositionalArgument(path, QStringLiteral("Where to look (default: the top)."), QStringLiteral("[path]"));
        break;
    case Action::Subscriptions:
        break;
    case Action::SetAffiliation:
        parser.addPositionalArgument(path, pathHelp);
        parser.addPositionalArgument(QStringLiteral("who"),
                                     QStringLiteral("Whose affiliation to set: an application id of this account, "
                                                    "or a JID (account/application)."));
        parser.addPositionalArgument(QStringLiteral("affiliation"),
                                     QStringLiteral("owner, publisher, publish-only, member, none or outcast."));
        break;
    // Delete, Subscribe, Unsubscribe, Configuration, Affiliations and Subscribers come here: they
    // need the path and nothing else.
    default:
        parser.addPositionalArgument(path, pathHelp);
        break;
    }
}

// Checks the number of arguments first and their values second, because the second switch indexes
// the list with at(), which needs the element to exist. On failure it returns false, and members
// may already be partly filled, so start() must not follow. The pointer error is written without a
// test and must not be null.
bool ChannelCommand::readArguments(const QCommandLineParser &parser, QString *error)
{
    const QStringList arguments = parser.positionalArguments();
    int expected = 1;
    switch (m_action) {
    case Action::Publish:
        // The payload comes either from the file or from the second argument, not from both: with
        // --payload-file a second positional argument is refused, and without it a lone path is
        // refused.
        expected = parser.isSet(QStringLiteral("payload-file")) ? 1 : 2;
        break;
    case Action::SetAffiliation:
        expected = 3;
        break;
    case Action::Subscriptions:
        expected = 0;
        break;
    case Action::Discover:
        // Makes the path optional: no argument expects 0 and one expects 1, so both pass, while
        // two arguments still expect 1 and fail the comparison below.
        expected = qMin(int(arguments.size()), 1);
        break;
    default:
        break;
    }
    // Of the actions that can expect 0, only Subscriptions can fail here with that number, since
    // Discover expects 0 only when it was given none.
    if (arguments.size() != expected) {
        *error = expected == 0 ? QStringLiteral("takes no arguments")
                               : QStringLiteral("expects %1 argument(s); see --help").arg(expected);
        return false;
    }
    // value(0) gives an empty string for an empty list, where at(0) would be out of range. So
    // m_path is empty for Subscriptions and for a Discover from the top.
    m_path = arguments.value(0);

    switch (m_action) {
    case Action::Create: {
        // All three lists are checked before the configuration is touched, and the first bad id
        // ends the reading. The option's name with its dashes, such as "--banned", is passed along
        // as the label for the error.
        for (const char *name : {"subscriber", "publisher", "banned"}) {
            const QString option = QString::fromLatin1(name);
            for (const QString &id : parser.values(option)) {
                if (!Identifiers::checkApplicationId(id, QStringLiteral("--") + option, error))
                    return false;
            }
        }
        // An option that was not given reads as an empty string or an empty list, so an omitted
        // title and an empty one are the same from here on.
        m_configuration.setTitle(parser.value(QStringLiteral("title")));
        m_configuration.setDescription(parser.value(QStringLiteral("description")));
        m_configuration.setSubscribers(parser.values(QStringLiteral("subscriber")));
        m_configuration.setPublishers(parser.values(QStringLiteral("publisher")));
        m_configuration.setBanned(parser.values(QStringLiteral("banned")));
        // The type is parsed only when the option is set, so this initial value is what makes leaf
        // the default that the help text promises.
        Channel::ChannelType type = Channel::Leaf;
        if (parser.isSet(QStringLiteral("type"))
            && !ValueFormatter::parseChannelType(parser.value(QStringLiteral("type")), &type)) {
            *error = QStringLiteral("--type is leaf or collection");
            return false;
        }
        m_configuration.setChannelType(type);
        // Both access options share the parsing and the error text; only the setter at the end of
        // the loop differs. A model that was not given keeps AccessModel0, which therefore has to
        // be the one the help text calls open.
        for (const char *name : {"subscriber-access", "publisher-access"}) {
            const QString option = QString::fromLatin1(name);
            ChannelConfiguration::AccessModel model = ChannelConfiguration::AccessModel0;
            if (parser.isSet(option) && !ValueFormatter::parseAccessModel(parser.value(option), &model)) {
                *error = QStringLiteral("--%1 is open, whitelist or closed").arg(option);
                return false;
            }
            if (option == QLatin1String("subscriber-access"))
                m_configuration.setSubscriberAccessModel(model);
            else
                m_configuration.setPublisherAccessModel(model);
        }
        return true;
    }
    // The value -2 marks a delay that could not be read, and the && then skips apply(), so the
    // error already set is not overwritten. Later, 0 or more asks for a cancellation after the
    // publish, and a negative value means none.
    case Action::Publish:
        m_message.setChannelPath(m_path);
        m_cancelAfter = MessageOptions::cancelAfter(parser, error);
        // Without --payload-file the count check has ensured two arguments, so at(1) exists. With
        // the option there may be only the path, hence the empty string in its place.
        return m_cancelAfter != -2
            && MessageOptions::apply(parser, parser.isSet(QStringLiteral("payload-file")) ? QString() : arguments.at(1),
                                     &m_message, error);
    case Action::SetAffiliation: {
        // Arguments 1 and 2 exist here because exactly three were demanded above.
        ChannelAffiliation::Affiliation affiliation = ChannelAffiliation::NoAffiliation;
        if (!ValueFormatter::parseAffiliation(arguments.at(2), &affiliation)) {
            *error = QStringLiteral("the affiliation is owner, publisher, publish-only, member, none or outcast");
            return false;
        }
        const QString who = arguments.at(1);
        // The '@' decides between the two accepted forms: with it the text has to pass as a JID,
        // without it as an application id. In the second case a failure keeps the checker's
        // message and puts both forms in front of it.
        if (who.contains(QLatin1Char('@'))) {
            if (!Identifiers::checkJid(who, QStringLiteral("the JID"), error))
                return false;
        } else if (Identifiers::checkApplicationId(who, QStringLiteral("the application"), error)) {
            m_affiliationApplication = who; // the account's JID is filled in once it is known
        } else {
            *error = QStringLiteral("give a JID (account/application) or an application id: ") + *error;
            return false;
        }
        // For an application id alone this JID is provisional: start() replaces it with one that
        // carries the account. A non-empty m_affiliationApplication is what marks that case.
        m_affiliation.setJid(Jid(who));
        m_affiliation.setAffiliation(affiliation);
        // Only the channel is set here. The list is filled in request(), when the affiliation has
        // its final JID.
        m_affiliations.setChannel(m_path);
        return true;
    }
    default:
        return true;
    }
}

// Connects the handlers first and sends second. The client is kept by pointer and has to outlive
// the command's use of it, including every handler that runs later.
void ChannelCommand::start(Client &client)
{
    m_client = &client;
    // The reader captures this command, so the command has to exist for as long as the client may
    // check an acknowledgement.
    client.setRefusalReader([this](const Acknowledgement &ack) { return refusalMeaning(m_action, ack); });
    connectAnswers();
    // Every action except a change of affiliation by application id alone can send its request at
    // once.
    if (m_affiliationApplication.isEmpty()) {
        request();
        return;
    }
    // The account information could arrive again, or after the client has ended. A filled m_id
    // shows that the request is already out, and without this test a second arrival would send it
    // twice.
    connect(client.session(), &Session::accountInformationReceived, this, [this](const AccountInformation &information) {
        if (m_client->isFinished() || !m_id.id().isEmpty())
            return;
        // Affiliations name an application of this account as "<bare JID>/<application id>".
        const QString account = information.jid().bareJid();
        m_affiliation.setJid(Jid(account + QLatin1Char('/') + m_affiliationApplication));
        request();
    });
    // Starts the timeout before asking. The handler need not stop it, because request() begins a
    // new wait on the same timer, or ends the client when no request was issued.
    client.await(QStringLiteral("the account information"));
    client.session()->getAccountInformation();
}

// Sends the request for the action and stores its id, by which answers() recognises the
// acknowledgement. m_what describes the request for the timeout and for errors, and the handlers
// read it when the answer arrives.
void ChannelCommand::request()
{
    Session *session = m_client->session();
    switch (m_action) {
    case Action::Create:
        m_what = QStringLiteral("creating %1").arg(m_path);
        m_id = session->createChannel(m_path, &m_configuration);
        break;
    case Action::Delete:
        m_what = QStringLiteral("deleting %1").arg(m_path);
        m_id = session->deleteChannel(m_path);
        break;
    case Action::Subscribe:
        m_what = QStringLiteral("subscribing to %1").arg(m_path);
        m_id = session->subscribeChannel(m_path);
        break;
    case Action::Unsubscribe:
        m_what = QStringLiteral("unsubscribing from %1").arg(m_path);
        m_id = session->unsubscribeChannel(m_path);
        break;
    case Action::Publish:
        m_what = QStringLiteral("publishing to %1").arg(m_path);
        // The message already carries its channel path and payload from readArguments(), so the
        // path is not passed again.
        m_id = session->sendMessage(&m_message);
        break;
    case Action::Discover:
        // The text names no path because the path may be empty, which means a search from the top.
        m_what = QStringLiteral("discovering channels");
        m_id = session->discoverChannels(m_path);
        break;
    case Action::Subscriptions:
        m_what = QStringLiteral("listing the subscriptions");
        m_id = session->subscribedChannels();
        break;
    case Action::Configuration:
        m_what = QStringLiteral("reading the configuration of %1").arg(m_path);
        m_id = session->channelConfiguration(m_path);
        break;
    case Action::Affiliations:
        m_what = QStringLiteral("reading the affiliations of %1").arg(m_path);
        m_id = session->channelAffiliations(m_path);
        break;
    case Action::SetAffiliation:
        m_what = QStringLiteral("changing the affiliations of %1").arg(m_path);
        // The list is built at this point and not in readArguments(), since start() may have
        // replaced the JID of m_affiliation in between. It holds just the one entry to change.
        m_affiliations.setAffiliationList({m_affiliation});
        m_id = session->modifyChannelAffiliations(&m_affiliations);
        break;
    case Action::Subscribers:
        m_what = QStringLiteral("listing the subscribers of %1").arg(m_path);
        m_id = session->channelSubscribers(m_path);
        break;
    }
    // An empty id means that no request was issued: check() then reports the failure and ends the
    // client, and starting a wait after that would leave the timer running.
    if (m_client->check(m_id, m_what))
        m_client->await(QStringLiteral("the answer to %1").arg(m_what));
}

// Filters before anything is reported: a foreign id or an ended client gives false and leaves the
// timer alone. A match stops the timer even if the acknowledgement is an error, so handlers call
// this first and look at the error second.
bool ChannelCommand::answers(const QString &ackId)
{
    if (m_client->isFinished() || ackId != m_id.id())
        return false;
    m_client->stopWaiting();
    return true;
}

// The common ending for actions whose answer is only a yes: create, delete, subscribe, unsubscribe
// and set-affiliation. The result is printed before finish(), which makes the client's loop quit.
void ChannelCommand::accepted(const QString &kind, const QString &text)
{
    m_client->output().print(kind, {{QStringLiteral("path"), m_path}, {QStringLiteral("id"), m_id.id()}}, text);
    m_client->finish(ExitStatus::Success);
}

// Makes one connection, the one for this action. The lambdas outlive this call, so they copy the
// context, but they reach m_id and m_what through the captured this pointer and so see the values
// that request() stores afterwards.
void ChannelCommand::connectAnswers()
{
    Session *session = m_client->session();
    // Goes into the details of a failure, so that an error names its channel too. Copying the path
    // now is enough, as it does not change after readArguments().
    const QJsonObject context{{QStringLiteral("path"), m_path}};
    switch (m_action) {
    case Action::Create:
        connect(session, &Session::channelCreated, this, [=](const QString &, const Acknowledgement &ack) {
            // The order matters: answers() has to reject foreign acknowledgements before check(),
            // which would otherwise report another request's error and end the client. This holds
            // for each handler below.
            if (answers(ack.id()) && m_client->check(ack, m_what, context))
                accepted(QStringLiteral("created"), QStringLiteral("created %1").arg(m_path));
        });
        break;
    case Action::Delete:
        connect(session, &Session::channelDeleted, this, [=](const QString &, const Acknowledgement &ack) {
            if (answers(ack.id()) && m_client->check(ack, m_what, context))
                accepted(QStringLiteral("deleted"), QStringLiteral("deleted %1").arg(m_path));
        });
        break;
    case Action::Subscribe:
        connect(session, &Session::channelSubscribed, this, [=](const QString &, const Acknowledgement &ack) {
            if (answers(ack.id()) && m_client->check(ack, m_what, context))
                accepted(QStringLiteral("subscribed"), QStringLiteral("subscribed to %1").arg(m_path));
        });
        break;
    case Action::Unsubscribe:
        connect(session, &Session::channelUnsubscribed, this, [=](const QString &, const Acknowledgement &ack) {
            if (answers(ack.id()) && m_client->check(ack, m_what, context))
                accepted(QStringLiteral("unsubscribed"), QStringLiteral("unsubscribed from %1").arg(m_path));
        });
        break;
    case Action::Publish:
        // Does not use accepted(), because that would end the client, which must go on running
        // when a cancellation is to follow.
        connect(session, &Session::channelMessageSent, this, [=](const Acknowledgement &ack) {
            if (!answers(ack.id()) || !m_client->check(ack, m_what, context))
                return;
            m_client->output().print(QStringLiteral("published"), {{QStringLiteral("path"), m_path}, {QStringLiteral("id"), m_id.id()}},
                                     QStringLiteral("published %1 to %2").arg(m_id.id(), m_path));
            // Zero is a valid delay and still cancels; the initial -1 does not. With a
            // cancellation this handler leaves the client unfinished.
            if (m_cancelAfter >= 0)
                cancelLater();
            else
                m_client->finish(ExitStatus::Success);
        });
        break;
    case Action::Discover:
        connect(session, &Session::discoveredChannelsReceived, this,
                [=](const QList<Channel> &channels, const Acknowledgement &ack) {
                    if (!answers(ack.id()) || !m_client->check(ack, m_what, context))
                        return;
                    // The JSON array and the text lines are filled side by side, one entry each
                    // per channel, as print() takes both forms. An empty answer is a success and
                    // reads "no channels".
                    QJsonArray list;
                    QStringList lines;
                    for (const Channel &channel : channels) {
                        list.append(ValueFormatter::toJson(channel));
                        lines << QStringLiteral("%1 (%2)").arg(channel.channelPath(),
                                                             ValueFormatter::channelTypeName(channel.channelType()));
                    }
                    m_client->output().print(QStringLiteral("channels"),
                                             {{QStringLiteral("path"), m_path}, {QStringLiteral("channels"), list}},
                                             lines.isEmpty() ? QStringLiteral("no channels") : lines.join(QLatin1Char('\n')));
                    m_client->finish(ExitStatus::Success);
                });
        break;
    case Action::Subscriptions:
        connect(session, &Session::subscribedChannelsReceived, this,
                [=](const QStringList &paths, const Acknowledgement &ack) {
                    // No context is passed, since this action has no path to name.
                    if (!answers(ack.id()) || !m_client->check(ack, m_what))
                        return;
                    m_client->output().print(QStringLiteral("subscriptions"),
                                             {{QStringLiteral("paths"), QJsonArray::fromStringList(paths)}},
                                             paths.isEmpty() ? QStringLiteral("no subscriptions")
                                                             : paths.join(QLatin1Char('\n')));
                    m_client->finish(ExitStatus::Success);
                });
        break;
    case Action::Configuration:
        connect(session, &Session::channelConfigurationReceived, this,
                [=](const ChannelConfiguration &configuration, const Acknowledgement &ack) {
                    if (!answers(ack.id()) || !m_client->check(ack, m_what, context))
                        return;
                    // An empty value ends its line at the colon: no trailing blank.
                    const auto line = [](const QString &label, const QString &value) {
                        return value.isEmpty() ? label + QLatin1Char(':') : label + QStringLiteral(": ") + value;
                    };
                    // The braces fix the order of the nine lines. Lists are joined with commas, so
                    // an empty list becomes an empty value and its line ends at the colon.
                    const QString lines = QStringList{
                        line(QStringLiteral("path"), configuration.channelPath()),
                        line(QStringLiteral("type"), ValueFormatter::channelTypeName(configuration.channelType())),
                        line(QStringLiteral("title"), configuration.title()),
                        line(QStringLiteral("description"), configuration.description()),
                        line(QStringLiteral("subscriber access"),
                             ValueFormatter::accessModelName(configuration.subscriberAccessModel())),
                        line(QStringLiteral("publisher access"),
                             ValueFormatter::accessModelName(configuration.publisherAccessModel())),
                        line(QStringLiteral("subscribers"), configuration.subscribers().join(QStringLiteral(", "))),
                        line(QStringLiteral("publishers"), configuration.publishers().join(QStringLiteral(", "))),
                        line(QStringLiteral("banned"), configuration.banned().join(QStringLiteral(", "))),
                    }.join(QLatin1Char('\n'));
                    m_client->output().print(QStringLiteral("configuration"), ValueFormatter::toJson(configuration), lines);
                    m_client->finish(ExitStatus::Success);
                });
        break;
    case Action::Affiliations:
        connect(session, &Session::channelAffiliationsReceived, this,
                [=](const ChannelAffiliations &affiliations, const Acknowledgement &ack) {
                    if (!answers(ack.id()) || !m_client->check(ack, m_what, context))
                        return;
                    QJsonArray list;
                    QStringList lines;
                    // As with the channels, each entry goes into both forms, here with the
                    // affiliate before the affiliation.
                    for (const ChannelAffiliation &affiliation : affiliations.affiliations()) {
                        list.append(ValueFormatter::toJson(affiliation));
                        lines << QStringLiteral("%1 %2").arg(ValueFormatter::affiliateText(affiliation.jid()),
                                                           ValueFormatter::affiliationName(affiliation.affiliation()));
                    }
                    m_client->output().print(QStringLiteral("affiliations"),
                                             {{QStringLiteral("path"), m_path}, {QStringLiteral("affiliations"), list}},
                                             lines.isEmpty() ? QStringLiteral("no affiliations") : lines.join(QLatin1Char('\n')));
                    m_client->finish(ExitStatus::Success);
                });
        break;
    case Action::SetAffiliation:
        connect(session, &Session::channelAffiliationsModified, this, [=](const Acknowledgement &ack) {
            if (answers(ack.id()) && m_client->check(ack, m_what, context))
                accepted(QStringLiteral("affiliations-modified"), QStringLiteral("changed the affiliations of %1").arg(m_path));
        });
        break;
    case Action::Subscribers:
        connect(session, &Session::channelSubscribersReceived, this,
                [=](const QString &, const QList<Subscriber> &subscribers, const Acknowledgement &ack) {
                    if (!answers(ack.id()) || !m_client->check(ack, m_what, context))
                        return;
                    QJsonArray list;
                    QStringList lines;
                    // Both forms again, with the address before the state of the subscription; an
                    // empty list is still a success.
                    for (Subscriber subscriber : subscribers) {
                        list.append(ValueFormatter::toJson(subscriber));
                        lines << QStringLiteral("%1 %2").arg(ValueFormatter::toText(subscriber.address()),
                                                           ValueFormatter::subscriptionName(subscriber.subscription()));
                    }
                    m_client->output().print(QStringLiteral("subscribers"),
                                             {{QStringLiteral("path"), m_path}, {QStringLiteral("subscribers"), list}},
                                             lines.isEmpty() ? QStringLiteral("no subscribers") : lines.join(QLatin1Char('\n')));
                    m_client->finish(ExitStatus::Success);
                });
        break;
    }
}

// Runs after the publish was acknowledged, so the delay counts in milliseconds from the
// acknowledgement and not from the sending: 5000 cancels five seconds after it. answers() has
// stopped the client's timer by then, so the timeout does not cut the delay short.
void ChannelCommand::cancelLater()
{
    auto *cancellation = new Cancellation(*m_client, {m_id}, this);
    // The cancellation is the timer's context object as well as its receiver: if this command is
    // destroyed first, its child goes with it and the call does not happen.
    QTimer::singleShot(m_cancelAfter, cancellation, &Cancellation::start);
}
