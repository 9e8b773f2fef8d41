#ifndef KORVANE_TOOLS_IDENTIFIERS_H
#define KORVANE_TOOLS_IDENTIFIERS_H

#include <QString>

/*!
    \class Identifiers
    \brief The command's local checks of application ids and JIDs, so that a mistyped one is a
    usage error that names the rule instead of a refusal by the engine.
*/
class Identifiers
{
public:
    /*!
        Returns true when \a id is an application id: 1 to 128 letters, digits, '.', '_' or
        '-', starting with a letter or a digit. Otherwise sets \a error, naming \a what (such
        as "the application" or "--publisher") and the rule.
    */
    static bool checkApplicationId(const QString &id, const QString &what, QString *error);

    /*!
        Returns true when \a jid is node@domain or node@domain/resource: one at sign, no empty
        part, no white space. Otherwise sets \a error, naming \a what and the rule.
    */
    static bool checkJid(const QString &jid, const QString &what, QString *error);
};

#endif // KORVANE_TOOLS_IDENTIFIERS_H
