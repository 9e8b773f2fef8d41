#include <korvane/jid.h>

#include <QDebug>
#include <QRegExp>

namespace Korvane {

class JidPrivate : public QSharedData
{
public:
    virtual ~JidPrivate() = default;

    QString jid;
};

namespace {

// Bounds of each part of an address, in UTF-8 bytes, as RFC 7622 sets them.
constexpr int MaximumPartBytes = 1023;

bool fitsPart(const QStringRef &part)
{
    return !part.isEmpty() && part.toUtf8().size() <= MaximumPartBytes;
}

bool hasBlankOrControl(const QStringRef &part)
{
    for (const QChar c : part) {
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

// The localpart and domainpart of a user address, or nothing when the text is not one. The
// resource starts at the first slash, so an at sign or a slash inside it never moves the split;
// what comes before must be exactly one non-empty localpart, one at sign and one non-empty
// domainpart within their bounds, without blanks, with no empty domain label, and without the
// characters a localpart may not hold.
struct BareParts
{
    QStringRef node;
    QStringRef domain;
    bool ok = false;
};

BareParts splitBare(const QString &text)
{
    BareParts parts;
    const int slash = text.indexOf(QLatin1Char('/'));
    const QStringRef bare = slash < 0 ? QStringRef(&text) : text.leftRef(slash);
    const int at = bare.indexOf(QLatin1Char('@'));
    if (at < 0 || bare.indexOf(QLatin1Char('@'), at + 1) >= 0)
        return parts;
    const QStringRef node = bare.left(at);
    const QStringRef domain = bare.mid(at + 1);
    if (!fitsPart(node) || !fitsPart(domain) || hasBlankOrControl(node) || hasBlankOrControl(domain))
        return parts;
    for (const QChar c : node) {
        if (QStringLiteral("\"&':<>").contains(c))
            return parts;
    }
    if (domain.startsWith(QLatin1Char('.')) || domain.endsWith(QLatin1Char('.'))
        || domain.contains(QLatin1String("..")))
        return parts;
    if (slash >= 0 && text.midRef(slash + 1).toUtf8().size() > MaximumPartBytes)
        return parts;
    parts.node = node;
    parts.domain = domain;
    parts.ok = true;
    return parts;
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
    const BareParts parts = splitBare(d->jid);
    if (!parts.ok)
        return QStringLiteral("");
    return d->jid.left(parts.domain.position() + parts.domain.size());
}

QString Jid::resource() const
{
    // A resource of word characters only, as it has always been read; the bare parts above do
    // not depend on it.
    if (isService())
        return QStringLiteral("");
    QRegExp rx(QStringLiteral("(/)(\\w+)"), Qt::CaseSensitive, QRegExp::RegExp);
    if (rx.indexIn(d->jid, 0, QRegExp::CaretAtZero) == -1)
        return QStringLiteral("");
    return rx.cap(2);
}

QString Jid::domain() const
{
    if (isService())
        return d->jid;
    const BareParts parts = splitBare(d->jid);
    return parts.ok ? parts.domain.toString() : d->jid;
}

QString Jid::node() const
{
    if (isService())
        return QStringLiteral("");
    const BareParts parts = splitBare(d->jid);
    return parts.ok ? parts.node.toString() : QStringLiteral("");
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
