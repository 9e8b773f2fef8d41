#ifndef KORVANE_TOOLS_CHANNELCOMMAND_H
#define KORVANE_TOOLS_CHANNELCOMMAND_H

#include "command.h"

#include <korvane/channelaffiliation.h>
#include <korvane/channelaffiliations.h>
#include <korvane/channelconfiguration.h>
#include <korvane/channelmessage.h>
#include <korvane/requestid.h>

#include <QObject>
#include <QString>

/*!
    \class ChannelCommand
    \brief korvane channel <action>: one channel request and its acknowledgement.

    All channel actions share one shape (a path, one request, one acknowledged answer), so one
    class serves them, selected by its Action.
*/
class ChannelCommand : public QObject, public Command
{
    Q_OBJECT

public:
    enum class Action {
        Create,
        Delete,
        Subscribe,
        Unsubscribe,
        Publish,
        Discover,
        Subscriptions,
        Configuration,
        Affiliations,
        SetAffiliation,
        Subscribers
    };

    /*! Constructs the command for \a action. */
    explicit ChannelCommand(Action action);

    void addArguments(QCommandLineParser &parser) override;
    bool readArguments(const QCommandLineParser &parser, QString *error) override;
    void start(Client &client) override;

private:
    void connectAnswers();
    void request();
    /*! Whether \a ackId answers this command's request; stops the wait when it does. */
    bool answers(const QString &ackId);
    void accepted(const QString &kind, const QString &text);
    void cancelLater();

    Action m_action;
    Client *m_client = nullptr;
    QString m_path;
    QString m_what;
    Korvane::ChannelConfiguration m_configuration;
    Korvane::ChannelMessage m_message;
    Korvane::ChannelAffiliations m_affiliations;
    Korvane::ChannelAffiliation m_affiliation;
    QString m_affiliationApplication; // set-affiliation named an application id alone
    int m_cancelAfter = -1;
    Korvane::RequestId m_id;
};

#endif // KORVANE_TOOLS_CHANNELCOMMAND_H
