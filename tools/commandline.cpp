/*
 * Turns the argument list into one of four results: a command ready to run, a help text, the
 * version, or an error message. parse() goes over the arguments twice. The first pass knows just
 * the global options and finds the leading words, which find() matches against the table built in
 * the constructor. The second pass uses a fresh parser that also knows the options of the
 * subcommand created from the matching entry. What parse() learns is left in members, so the
 * accessors have meaning after it has returned.
 */
#include "commandline.h"

#include "accountcommand.h"
#include "cancelcommand.h"
#include "channelcommand.h"
#include "listencommand.h"
#include "messageoptions.h"
#include "sendcommand.h"
#include "settingscommand.h"

#include <korvane/version.h>

#include <QCommandLineParser>

namespace {

// Both passes of parse() call this, so that they agree on the global options. A new option must
// also be added to leadingWordPositions(), or the scan there stops at it and a subcommand that
// follows is not found.
void addGlobalOptions(QCommandLineParser &parser)
{
    // Help and version are plain options here: QCommandLineParser::parse() does not act on them,
    // so CommandLine::parse() tests them itself and returns a result instead of ending the
    // program.
    parser.addOptions({
        {QStringLiteral("certificate-file"),
         QStringLiteral("Read the application's certificate from <file> (default: standard input)."),
         QStringLiteral("file")},
        {QStringLiteral("timeout"),
         QStringLiteral("Wait at most <seconds> for each answer of the engine (default 10)."),
         QStringLiteral("seconds")},
        {QStringLiteral("engine"),
         QStringLiteral("Talk to the engine at <name>: a server name, or an absolute socket path "
                        "(default: $KORVANE_ENGINE, else ZEL_IPC_APP)."),
         QStringLiteral("name")},
        {QStringLiteral("json"), QStringLiteral("Write one JSON object per line.")},
        {QStringLiteral("only-mine"),
         QStringLiteral("Print and answer only the command's own traffic, not other messages, receipts or notices.")},
        {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help.")},
        {QStringLiteral("version"), QStringLiteral("Show the version.")},
    });
}

// Where the words that name the subcommand stand: the arguments before the first option that is
// not a global one, values of the global options skipped. A subcommand's options follow it.
QVector<int> leadingWordPositions(const QStringList &arguments)
{
    // Positions are collected rather than the words, because parse() must later remove exactly
    // these elements. A search by text could hit an equal option value, such as an engine named
    // "send".
    QVector<int> positions;
    // Index 0 holds the program name.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--"))
            break;
        // The size test lets a lone "-" count as a word, not as an option.
        if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            if (argument == QLatin1String("--certificate-file") || argument == QLatin1String("--timeout")
                || argument == QLatin1String("--engine")) {
                // Steps over the value in the next element. For "korvane --timeout 5 send", i goes
                // from 1 to 2, the loop moves it to 3, and only position 3 is returned.
                ++i;
                continue;
            }
            static const QStringList flags = {QStringLiteral("--json"), QStringLiteral("--only-mine"), QStringLiteral("-h"),
                                              QStringLiteral("--help"), QStringLiteral("--version")};
            // The forms with "=" carry their value in the same element, so nothing more is
            // skipped.
            if (flags.contains(argument) || argument.startsWith(QLatin1String("--certificate-file="))
                || argument.startsWith(QLatin1String("--timeout=")) || argument.startsWith(QLatin1String("--engine=")))
                continue;
            // For an option that is not global, the scan cannot tell whether the next element is
            // its value or a word, so it ends here: "listen --count 3" yields only the position of
            // "listen".
            break;
        }
        // Arguments of the subcommand that stand before its options are collected too; find()
        // reports how many of the words belong to the name.
        positions.append(i);
    }
    return positions;
}

} // namespace

// overview() lists the entries in this order and find() takes the first match. No name here begins
// with all the words of another, so the order does not affect which one is found; a new name
// should keep to that.
CommandLine::CommandLine()
{
    using Action = ChannelCommand::Action;
    // Makes a factory for one action. The action is captured by value, so the factory can still be
    // called after the constructor has ended. Each call allocates a new command, which the caller
    // owns.
    const auto channel = [](Action action) { return [action]() -> Command * { return new ChannelCommand(action); }; };
    m_entries = {
        {QStringLiteral("send"), QStringLiteral("Send a point-to-point message."), [] { return new SendCommand; }},
        {QStringLiteral("listen"), QStringLiteral("Print messages, receipts and subscription changes as they arrive."),
         [] { return new ListenCommand; }},
        {QStringLiteral("cancel"), QStringLiteral("Cancel messages that have not gone out."), [] { return new CancelCommand; }},
        {QStringLiteral("channel create"), QStringLiteral("Create a channel."), channel(Action::Create)},
        {QStringLiteral("channel delete"), QStringLiteral("Delete a channel."), channel(Action::Delete)},
        {QStringLiteral("channel subscribe"), QStringLiteral("Subscribe to a channel."), channel(Action::Subscribe)},
        {QStringLiteral("channel unsubscribe"), QStringLiteral("Unsubscribe from a channel."), channel(Action::Unsubscribe)},
        {QStringLiteral("channel publish"), QStringLiteral("Publish a message to a channel."), channel(Action::Publish)},
        {QStringLiteral("channel discover"), QStringLiteral("List the channels below a path."), channel(Action::Discover)},
        {QStringLiteral("channel subscriptions"), QStringLiteral("List this application's subscriptions."),
         channel(Action::Subscriptions)},
        {QStringLiteral("channel config"), QStringLiteral("Show a channel's configuration."), channel(Action::Configuration)},
        {QStringLiteral("channel affiliations"), QStringLiteral("Show a channel's affiliations."), channel(Action::Affiliations)},
        {QStringLiteral("channel set-affiliation"), QStringLiteral("Change one affiliation of a channel."),
         channel(Action::SetAffiliation)},
        {QStringLiteral("channel subscribers"), QStringLiteral("List a channel's subscribers."), channel(Action::Subscribers)},
        {QStringLiteral("account"), QStringLiteral("Show the account and this application's channel path."),
         [] { return new AccountCommand; }},
        {QStringLiteral("settings get"), QStringLiteral("Show the notification settings."), [] { return new SettingsCommand(false); }},
        {QStringLiteral("settings set"), QStringLiteral("Change the notification settings."), [] { return new SettingsCommand(true); }},
    };
}

CommandLine::~CommandLine() = default;

QString CommandLine::overview() const
{
    QString text = QStringLiteral(
        "Usage: korvane [options] <command> [command options and arguments]\n\n"
        "Talks to the local messaging engine as a registered application. The certificate is read\n"
        "from --certificate-file or standard input, never from the command line.\n\n"
        "Commands:\n");
    // The width -24 pads the name on the right to 24 columns. The longest name, "channel
    // set-affiliation", has 23 characters; a name longer than the width would not be cut but would
    // push its summary out of line.
    for (const Entry &entry : m_entries)
        text += QStringLiteral("  %1 %2\n").arg(entry.name, -24).arg(entry.summary);
    // These lines are kept by hand: a change to addGlobalOptions(), to the default time-out or to
    // ExitStatus has to be repeated here.
    text += QStringLiteral(
        "\nOptions (with every command):\n"
        "  --certificate-file <file>  Read the certificate from <file> (default: standard input).\n"
        "  --timeout <seconds>        Wait at most this long for each answer (default 10).\n"
        "  --engine <name>            The engine's server name or socket path (default:\n"
        "                             $KORVANE_ENGINE, else ZEL_IPC_APP in $XDG_RUNTIME_DIR\n"
        "                             or the temporary directory).\n"
        "  --json                     Write one JSON object per line.\n"
        "  --only-mine                Print and answer only the command's own traffic (not with\n"
        "                             listen): other messages, receipts and notices are left alone.\n"
        "  -h, --help                 Show help; after a command, that command's help.\n"
        "  --version                  Show the version.\n\n"
        "Exit status: 0 success, 2 usage, 3 no engine, 4 registration refused, 5 request failed,\n"
        "6 time-out, 7 certificate unreadable, 130 interrupted.\n");
    return text;
}

// Returns a pointer into m_entries, which stays valid because the table is not changed after
// construction. used is written only on a match, and a null result means that no entry fits.
const CommandLine::Entry *CommandLine::find(const QStringList &words, int *used) const
{
    for (const Entry &entry : m_entries) {
        const QStringList parts = entry.name.split(QLatin1Char(' '));
        // Only the leading words have to match. For "channel create news" the entry "channel
        // create" has two parts, so used becomes 2 and "news" is left as an argument of the
        // subcommand.
        if (words.size() >= parts.size() && words.mid(0, parts.size()) == parts) {
            *used = int(parts.size());
            return &entry;
        }
    }
    return nullptr;
}

CommandLine::Result CommandLine::parse(const QStringList &arguments)
{
    // First pass: only the global options, to find the words that name the subcommand.
    QCommandLineParser first;
    addGlobalOptions(first);
    // The return value is not tested: options of the subcommand are unknown to this parser and
    // make it false, yet the global options are still recorded.
    first.parse(arguments);
    m_json = first.isSet(QStringLiteral("json")); // a usage error is reported in JSON too
    const QVector<int> positions = leadingWordPositions(arguments);
    QStringList words;
    for (int position : positions)
        words.append(arguments.at(position));
    // Tested before help, so --version wins when both are given without a command.
    if (first.isSet(QStringLiteral("version")) && words.isEmpty()) {
        m_message = QStringLiteral("korvane %1").arg(QLatin1String(KORVANE_VERSION_STRING));
        return Result::Version;
    }
    int used = 0;
    const Entry *entry = find(words, &used);
    if (!entry) {
        if (words.isEmpty() && first.isSet(QStringLiteral("help"))) {
            m_message = overview();
            return Result::Help;
        }
        if (words.isEmpty()) {
            m_message = QStringLiteral("no command given (see korvane --help)");
            return Result::Error;
        }
        // A group's name alone ("channel", "settings"): the commands of the group.
        const QString group = words.first() + QLatin1Char(' ');
        QString commands;
        for (const Entry &candidate : m_entries) {
            // The blank at the end of group demands a whole first word: "settings" finds "settings
            // get" and "settings set", while "set" finds nothing.
            if (candidate.name.startsWith(group))
                commands += QStringLiteral("\n  %1 %2").arg(candidate.name, -24).arg(candidate.summary);
        }
        if (!commands.isEmpty()) {
            // With a second word, as in "channel foo", the group is known but the command is not,
            // so this falls through to the overview or the unknown command message.
            if (words.size() == 1) {
                m_message = QStringLiteral("\"%1\" needs one of its commands:%2").arg(words.first(), commands);
                // The same text serves both cases; only the result tells a request for help from
                // an incomplete command line.
                return first.isSet(QStringLiteral("help")) ? Result::Help : Result::Error;
            }
        }
        if (first.isSet(QStringLiteral("help"))) {
            m_message = overview();
            return Result::Help;
        }
        m_message = QStringLiteral("unknown command \"%1\" (see korvane --help)").arg(words.join(QLatin1Char(' ')));
        return Result::Error;
    }

    // Second pass: the subcommand's own options and arguments beside the global ones.
    std::unique_ptr<Command> command(entry->create());
    QCommandLineParser parser;
    parser.setApplicationDescription(entry->summary);
    addGlobalOptions(parser);
    command->addArguments(parser);
    QStringList rest = arguments;
    // Removes the words of the name so that the parser does not take them for positional
    // arguments. It goes from the back because each removal shifts what follows. In "korvane
    // --json channel create news" positions 3 and 2 are removed, leaving "korvane --json news";
    // removing 2 first would then drop "news" and keep "create".
    for (int i = used - 1; i >= 0; --i)
        rest.removeAt(positions.at(i));
    // parse() reports a failure to the caller, whereas process() would print the message and exit
    // by itself.
    if (!parser.parse(rest)) {
        m_message = QStringLiteral("%1: %2 (see korvane %1 --help)").arg(entry->name, parser.errorText());
        return Result::Error;
    }
    // Comes before the checks of values below, so that help can be shown while required arguments
    // are still missing.
    if (parser.isSet(QStringLiteral("help"))) {
        // Qt names the program as it was called and knows nothing of the subcommand words.
        m_message = parser.helpText().replace(QStringLiteral("Usage: ") + arguments.value(0) + QStringLiteral(" [options]"),
                                              QStringLiteral("Usage: korvane [options] ") + entry->name);
        return Result::Help;
    }
    const QString certificateFile = parser.value(QStringLiteral("certificate-file"));
    // optionNames() holds only options that were given. Asking it first avoids calling value() for
    // a subcommand that does not declare payload-file, which Qt would answer with a warning. An
    // absent certificate file counts as standard input, just like "-".
    if (parser.optionNames().contains(QStringLiteral("payload-file"))
        && parser.value(QStringLiteral("payload-file")) == QLatin1String("-")
        && (certificateFile.isEmpty() || certificateFile == QLatin1String("-"))) {
        m_message = QStringLiteral("%1: --payload-file - needs --certificate-file <file>: standard input cannot carry "
                                   "both the certificate and the payload")
                        .arg(entry->name);
        return Result::Error;
    }
    QString error;
    if (!command->readArguments(parser, &error)) {
        m_message = QStringLiteral("%1: %2 (see korvane %1 --help)").arg(entry->name, error);
        return Result::Error;
    }
    // A value that parses to zero is refused as well. Without the option, m_timeoutMs keeps its
    // initial 10000, the 10 seconds named in the help.
    if (parser.isSet(QStringLiteral("timeout"))
        && (!MessageOptions::parseSeconds(parser.value(QStringLiteral("timeout")), &m_timeoutMs) || m_timeoutMs == 0)) {
        m_message = QStringLiteral("--timeout takes a positive number of seconds");
        return Result::Error;
    }
    m_certificateFile = certificateFile;
    if (parser.isSet(QStringLiteral("engine"))) {
        m_engine = parser.value(QStringLiteral("engine"));
        // An empty name must not pass, because engine() uses the empty string to say that the
        // default applies.
        if (m_engine.isEmpty()) {
            m_message = QStringLiteral("--engine takes a server name or an absolute socket path");
            return Result::Error;
        }
    }
    m_onlyMine = parser.isSet(QStringLiteral("only-mine"));
    // With this flag EventPrinter drops every received message, so a listener would have nothing
    // to show and --count could not be reached.
    if (m_onlyMine && entry->name == QLatin1String("listen")) {
        m_message = QStringLiteral("listen: --only-mine is for one-shot commands (see korvane listen --help)");
        return Result::Error;
    }
    // Replaces the answer of the first pass, which did not know the subcommand's options and so
    // could take an option value spelled "--json" for the flag.
    m_json = parser.isSet(QStringLiteral("json"));
    // Reached only when every check has passed; on the earlier returns the unique_ptr deletes the
    // command instead.
    m_command = std::move(command);
    return Result::Run;
}
