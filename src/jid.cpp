#include <korvane/jid.h>

#include <QDebug>
#include <QRegExp>
#include <QStringList>

namespace Korvane {

class JidPrivate : public QSharedData
{
public:
    virtual ~JidPrivate() = default;

    QString jid;
};

namespace {

enum class Take {
    WholeMatch,  // captured text 0, when any texts were captured
    SecondGroup, // captured text 2, when exactly three texts were captured
    LastText     // the last captured text, when any texts were captured
};

// The one procedure behind bareJid(), resource(), domain() and node(). Stored addresses and
// peers depend on its results, odd ones included, so it stays exactly this search.
QString matchPart(const QString &text, const QString &start, const QString &pattern, Take take)
{
    QString result = start;
    if (!text.contains(QStringLiteral("@"), Qt::CaseSensitive))
        return result;

    QRegExp rx(pattern, Qt::CaseSensitive, QRegExp::RegExp);
    if (rx.indexIn(text, 0, QRegExp::CaretAtZero) == -1)
        return result;

    const QStringList texts = rx.capturedTexts();
    switch (take) {
    case Take::WholeMatch:
        if (!texts.isEmpty())
            result = texts.at(0);
        break;
    case Take::SecondGroup:
        if (texts.size() == 3)
            result = texts.at(2);
        break;
    case Take::LastText:
        if (!texts.isEmpty())
            result = texts.last();
        break;
    }
    return result;
}

} // namespace

Jid::Jid()
    : d(new JidPrivate)
{
}

Jid::Jid(const QString &jid)
    : d(new JidPrivate)
{
    d->jid = jid;
}

Jid::Jid(const Jid &other) = default;
Jid &Jid::operator=(const Jid &other) = default;
Jid::~Jid() = default;

bool Jid::operator==(const Jid &other)
{
    return d->jid == other.d->jid;
}

void Jid::setJid(const QString &jid)
{
    d->jid = jid;
}

QString Jid::fullJid() const
{
    return d->jid;
}

QString Jid::bareJid() const
{
    return matchPart(d->jid, QStringLiteral(""), QStringLiteral("(\\w+@\\w+\\.\\w+)"), Take::WholeMatch);
}

QString Jid::resource() const
{
    return matchPart(d->jid, QStringLiteral(""), QStringLiteral("(/)(\\w+)"), Take::SecondGroup);
}

QString Jid::domain() const
{
    return matchPart(d->jid, d->jid, QStringLiteral("(\\w+@)(\\w+\\.\\w+)"), Take::SecondGroup);
}

QString Jid::node() const
{
    return matchPart(d->jid, QStringLiteral(""), QStringLiteral("(\\w+)"), Take::LastText);
}

bool Jid::isService() const
{
    return !d->jid.contains(QStringLiteral("@"), Qt::CaseSensitive);
}

bool Jid::isUser() const
{
    return !isService();
}

bool Jid::isValid() const
{
    return !d->jid.isEmpty();
}

QDebug operator<<(QDebug debug, const Jid &jid)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "Jid(" << jid.fullJid() << ')';
    return debug;
}

} // namespace Korvane
