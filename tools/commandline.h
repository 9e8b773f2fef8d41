#ifndef KORVANE_TOOLS_COMMANDLINE_H
#define KORVANE_TOOLS_COMMANDLINE_H

#include "command.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

/*!
    \class CommandLine
    \brief The korvane command's arguments: the global options, the subcommand and its own
    options, and the help text of each.

    The subcommand is found first, so that --help shows the help of the subcommand it follows:
    its words come before its own options, the global options may stand anywhere. The
    subcommand's options are then parsed together with the global ones.
*/
class CommandLine
{
public:
    /*! What parse() found. */
    enum class Result { Run, Help, Version, Error };

    CommandLine();
    ~CommandLine();

    /*! Parses \a arguments (the program name first). */
    Result parse(const QStringList &arguments);

    /*! The text to print for Help, or the one-line reason for Error. */
    QString message() const { return m_message; }

    /*! The subcommand to run; valid after Run. */
    std::unique_ptr<Command> takeCommand() { return std::move(m_command); }
    QString certificateFile() const { return m_certificateFile; }
    int timeoutMs() const { return m_timeoutMs; }
    bool isJson() const { return m_json; }
    bool isOnlyMine() const { return m_onlyMine; }
    /*! The engine given with --engine, empty for the default. */
    QString engine() const { return m_engine; }

private:
    struct Entry {
        QString name;    // "send", "channel create"
        QString summary;
        std::function<Command *()> create;
    };

    QString overview() const;
    const Entry *find(const QStringList &words, int *used) const;

    QList<Entry> m_entries;
    QString m_message;
    std::unique_ptr<Command> m_command;
    QString m_certificateFile;
    int m_timeoutMs = 10000;
    bool m_json = false;
    bool m_onlyMine = false;
    QString m_engine;
};

#endif // KORVANE_TOOLS_COMMANDLINE_H
