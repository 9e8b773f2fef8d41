#ifndef KORVANE_TOOLS_COMMAND_H
#define KORVANE_TOOLS_COMMAND_H

#include <QString>

class Client;
class QCommandLineParser;

/*!
    \class Command
    \brief One subcommand of the korvane command: its arguments, and what it asks the engine
    once the session is registered.

    Arguments are read and checked before anything connects, so that a usage error never
    reaches the engine.
*/
class Command
{
public:
    virtual ~Command();

    /*! Adds the subcommand's options and positional arguments to \a parser. */
    virtual void addArguments(QCommandLineParser &parser) = 0;

    /*!
        Reads the parsed arguments from \a parser. Returns false and sets \a error when they do
        not make a valid request.
    */
    virtual bool readArguments(const QCommandLineParser &parser, QString *error) = 0;

    /*! Starts the subcommand's requests on the registered \a client; it ends the run. */
    virtual void start(Client &client) = 0;
};

#endif // KORVANE_TOOLS_COMMAND_H
