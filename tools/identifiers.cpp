/*
 * Checks ids and addresses without contacting the engine; error is written only when a check
 * fails.
 */
#include "identifiers.h"

#include <korvane/jid.h>

#include <QRegularExpression>

bool Identifiers::checkApplicationId(const QString &id, const QString &what, QString *error)
{
    // One leading character plus up to 127 more gives the limit of 128. Unlike "$", "\z" does not
    // accept a trailing newline.
    static const QRegularExpression rule(QStringLiteral("\\A[A-Za-z0-9][A-Za-z0-9._-]{0,127}\\z"));
    if (rule.match(id).hasMatch())
        return true;
    *error = QStringLiteral("%1 \"%2\" is not an application id: 1 to 128 letters, digits, '.', '_' or '-', "
                            "starting with a letter or a digit")
                 .arg(what, id);
    return false;
}

bool Identifiers::checkJid(const QString &jid, const QString &what, QString *error)
{
    // The address rules are Jid's; a resource given on the command line must not be empty
    // nor hold blanks.
    const int slash = jid.indexOf(QLatin1Char('/'));
    static const QRegularExpression blank(QStringLiteral("\\s"));
    // A slash in last place means an empty resource: in "a@b/" slash is 3 and the size 4. Without
    // a slash, indexOf() gives -1.
    if (!Korvane::Jid(jid).bareJid().isEmpty() && slash != jid.size() - 1 && !jid.contains(blank))
        return true;
    *error = QStringLiteral("%1 \"%2\" is not a JID: node@domain or node@domain/resource, with one at sign "
                            "and no white space")
                 .arg(what, jid);
    return false;
}
