#ifndef MESSAGEFIELD_H
#define MESSAGEFIELD_H

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamReader>
#include <QCborStreamWriter>
#include <QCborValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTextCodec>
#include <QVarLengthArray>
#include <QVector>

#include <algorithm>
#include <functional>
#include <limits>
#include <type_traits>

class XmppBaseMessage;

/*
    The building blocks of the wire description: how one C++ type maps to one CBOR value, and
    how one accessor pair of a message class becomes a named field. Only the codec and the
    schema include this header.
*/

//! The fields of an item record, given by RecordTraits<Record>::fields() in the schema.
template <class Record>
struct RecordTraits;

/*
    Conversion of one field type to and from CBOR: toCbor() and fromCbor() through QCborValue,
    which decoding uses, and encode(), which writes the value straight to a stream so that
    encoding builds no tree. fromCbor() refuses a value of another CBOR type.
*/
template <class T, class Enable = void>
struct CborTraits;

//! Converts one chunk of a CBOR text string; false when it is not valid UTF-8.
inline bool convertUtf8(const char *data, int size, QString *text)
{
    static QTextCodec *const utf8 = QTextCodec::codecForMib(106);
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString converted = utf8->toUnicode(data, size, &state);
    if (state.invalidChars != 0 || state.remainingChars != 0)
        return false;
    if (text)
        *text += converted;
    return true;
}

/*!
    The reader of the codec's one-pass decoding, with the checks that keep it safe: no string
    chunk and no container is read that declares more than the payload still holds. The decode()
    functions below read exactly one value through it and return false for anything but the
    expected CBOR type; the codec then decodes the payload again the careful way, which gives
    the precise reason or the same result. skipValue() steps over a value of no known field with
    the codec's structure checks.
*/
class CborInput
{
public:
    CborInput(QCborStreamReader &reader, qint64 size) : m_reader(reader), m_size(size) {}
    virtual ~CborInput() = default;

    QCborStreamReader &reader() { return m_reader; }
    qint64 remaining() const { return m_size - m_reader.currentOffset(); }

    //! Steps over one value that sits inside a container at \a depth.
    virtual bool skipValue(int depth) = 0;

    bool readText(QString *out)
    {
        if (!m_reader.isString())
            return false;
        // Raw chunks into a stack buffer, converted and validated in one step: readString()
        // would go through a temporary byte array for each.
        QVarLengthArray<char, 256> buffer;
        QString text;
        for (;;) {
            const qsizetype size = m_reader.currentStringChunkSize();
            if (size > remaining())
                return false;
            buffer.resize(int(qMax<qsizetype>(size, 0)));
            const auto chunk = m_reader.readStringChunk(buffer.data(), buffer.size());
            if (chunk.status == QCborStreamReader::EndOfString)
                break;
            if (chunk.status != QCborStreamReader::Ok)
                return false;
            if (!convertUtf8(buffer.constData(), int(chunk.data), &text))
                return false;
        }
        *out = text;
        return true;
    }

    bool readInt(int *out)
    {
        if (m_reader.isUnsignedInteger()) {
            const quint64 value = m_reader.toUnsignedInteger();
            if (value > quint64(std::numeric_limits<int>::max()))
                return false;
            *out = int(value);
        } else if (m_reader.isNegativeInteger()) {
            // The reader gives the absolute value: -1 reads as 1.
            const quint64 magnitude = quint64(m_reader.toNegativeInteger());
            if (magnitude > quint64(std::numeric_limits<int>::max()) + 1)
                return false;
            *out = int(-qint64(magnitude));
        } else {
            return false;
        }
        return m_reader.next();
    }

    //! Enters an array, or a map when \a map, whose declared size fits in what is left.
    bool enter(bool map)
    {
        if (map ? !m_reader.isMap() : !m_reader.isArray())
            return false;
        if (m_reader.isLengthKnown()) {
            const quint64 count = m_reader.length();
            if (count > quint64(m_size) || (map ? count * 2 : count) > quint64(remaining()))
                return false;
        }
        return m_reader.enterContainer();
    }

    bool leave() { return m_reader.lastError() == QCborError::NoError && m_reader.leaveContainer(); }

private:
    QCborStreamReader &m_reader;
    qint64 m_size;
};

template <>
struct CborTraits<QString> {
    static const char *typeName() { return "text string"; }
    static QCborValue toCbor(const QString &value) { return value; }
    static void encode(QCborStreamWriter &writer, const QString &value) { writer.append(value); }
    static bool decode(CborInput &input, QString *out) { return input.readText(out); }
    static bool fromCbor(const QCborValue &value, QString *out)
    {
        if (!value.isString())
            return false;
        *out = value.toString();
        return true;
    }
};

template <>
struct CborTraits<bool> {
    static const char *typeName() { return "boolean"; }
    static QCborValue toCbor(bool value) { return value; }
    static void encode(QCborStreamWriter &writer, bool value) { writer.append(value); }
    static bool decode(CborInput &input, bool *out)
    {
        if (!input.reader().isBool())
            return false;
        *out = input.reader().toBool();
        return input.reader().next();
    }
    static bool fromCbor(const QCborValue &value, bool *out)
    {
        if (!value.isBool())
            return false;
        *out = value.toBool();
        return true;
    }
};

inline bool cborToInt(const QCborValue &value, int *out)
{
    if (!value.isInteger())
        return false;
    const qint64 number = value.toInteger();
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return false;
    *out = int(number);
    return true;
}

template <>
struct CborTraits<int> {
    static const char *typeName() { return "integer in the 32-bit range"; }
    static QCborValue toCbor(int value) { return value; }
    static void encode(QCborStreamWriter &writer, int value) { writer.append(qint64(value)); }
    static bool decode(CborInput &input, int *out) { return input.readInt(out); }
    static bool fromCbor(const QCborValue &value, int *out) { return cborToInt(value, out); }
};

// Every enum of the message classes has an int underlying type, so any number is a valid value.
template <class E>
struct CborTraits<E, std::enable_if_t<std::is_enum<E>::value>> {
    static_assert(std::is_same<std::underlying_type_t<E>, int>::value, "wire enums are int-valued");
    static const char *typeName() { return "integer in the 32-bit range"; }
    static QCborValue toCbor(E value) { return int(value); }
    static void encode(QCborStreamWriter &writer, E value) { writer.append(qint64(value)); }
    static bool decode(CborInput &input, E *out)
    {
        int number = 0;
        if (!input.readInt(&number))
            return false;
        *out = E(number);
        return true;
    }
    static bool fromCbor(const QCborValue &value, E *out)
    {
        int number = 0;
        if (!cborToInt(value, &number))
            return false;
        *out = E(number);
        return true;
    }
};

template <>
struct CborTraits<QStringList> {
    static const char *typeName() { return "array of text strings"; }
    static QCborValue toCbor(const QStringList &value) { return QCborArray::fromStringList(value); }
    static void encode(QCborStreamWriter &writer, const QStringList &value)
    {
        writer.startArray(quint64(value.size()));
        for (const QString &item : value)
            writer.append(item);
        writer.endArray();
    }
    static bool decode(CborInput &input, QStringList *out)
    {
        if (!input.enter(false))
            return false;
        QStringList list;
        while (input.reader().hasNext()) {
            QString item;
            if (!input.readText(&item))
                return false;
            list.append(item);
        }
        if (!input.leave())
            return false;
        *out = list;
        return true;
    }
    static bool fromCbor(const QCborValue &value, QStringList *out)
    {
        if (!value.isArray())
            return false;
        const QCborArray array = value.toArray();
        QStringList list;
        list.reserve(int(array.size()));
        for (const QCborValue &item : array) {
            if (!item.isString())
                return false;
            list.append(item.toString());
        }
        *out = list;
        return true;
    }
};

template <>
struct CborTraits<QMap<QString, QString>> {
    static const char *typeName() { return "map of text strings to text strings"; }
    static QCborValue toCbor(const QMap<QString, QString> &value)
    {
        QCborMap map;
        for (auto it = value.cbegin(); it != value.cend(); ++it)
            map.insert(it.key(), it.value());
        return map;
    }
    static void encode(QCborStreamWriter &writer, const QMap<QString, QString> &value)
    {
        writer.startMap(quint64(value.size()));
        for (auto it = value.cbegin(); it != value.cend(); ++it) {
            writer.append(it.key());
            writer.append(it.value());
        }
        writer.endMap();
    }
    static bool decode(CborInput &input, QMap<QString, QString> *out)
    {
        if (!input.enter(true))
            return false;
        QMap<QString, QString> result;
        while (input.reader().hasNext()) {
            QString key;
            QString text;
            if (!input.readText(&key) || !input.readText(&text))
                return false;
            result.insert(key, text); // the later of two equal keys wins, as when read from a tree
        }
        if (!input.leave())
            return false;
        *out = result;
        return true;
    }
    static bool fromCbor(const QCborValue &value, QMap<QString, QString> *out)
    {
        if (!value.isMap())
            return false;
        const QCborMap map = value.toMap();
        QMap<QString, QString> result;
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (!it.key().isString() || !it.value().isString())
                return false;
            result.insert(it.key().toString(), it.value().toString());
        }
        *out = result;
        return true;
    }
};

//! One member of an item record: its key and how to read and write it.
template <class Record>
struct RecordField {
    QString key;
    std::function<QCborValue(const Record &)> read;
    std::function<bool(Record *, const QCborValue &)> write;
    std::function<void(QCborStreamWriter &, const Record &)> encode;
    std::function<bool(CborInput &, Record *)> decode;
};

template <class Record, class T>
RecordField<Record> recordField(const char *key, T Record::*member)
{
    return { QString::fromLatin1(key),
             [member](const Record &record) { return CborTraits<T>::toCbor(record.*member); },
             [member](Record *record, const QCborValue &value) {
                 return CborTraits<T>::fromCbor(value, &(record->*member));
             },
             [member](QCborStreamWriter &writer, const Record &record) {
                 CborTraits<T>::encode(writer, record.*member);
             },
             [member](CborInput &input, Record *record) {
                 return CborTraits<T>::decode(input, &(record->*member));
             } };
}

// A list of item records is an array of maps; a missing member keeps its default.
template <class Record>
struct CborTraits<QList<Record>> {
    static const char *typeName() { return "array of maps"; }
    static QCborValue toCbor(const QList<Record> &list)
    {
        QCborArray array;
        for (const Record &record : list) {
            QCborMap map;
            for (const RecordField<Record> &field : RecordTraits<Record>::fields())
                map.insert(field.key, field.read(record));
            array.append(map);
        }
        return array;
    }
    static void encode(QCborStreamWriter &writer, const QList<Record> &list)
    {
        const auto &fields = RecordTraits<Record>::fields();
        writer.startArray(quint64(list.size()));
        for (const Record &record : list) {
            writer.startMap(quint64(fields.size()));
            for (const RecordField<Record> &field : fields) {
                writer.append(field.key);
                field.encode(writer, record);
            }
            writer.endMap();
        }
        writer.endArray();
    }
    // The records sit at depth 3: the message's map, this array, the record's map.
    static bool decode(CborInput &input, QList<Record> *out)
    {
        const auto &fields = RecordTraits<Record>::fields();
        if (!input.enter(false))
            return false;
        QList<Record> list;
        while (input.reader().hasNext()) {
            if (!input.enter(true))
                return false;
            Record record;
            quint64 seen = 0;
            while (input.reader().hasNext()) {
                QString key;
                if (!input.readText(&key))
                    return false;
                const auto field = std::find_if(fields.cbegin(), fields.cend(),
                                                [&key](const RecordField<Record> &f) { return f.key == key; });
                if (field == fields.cend()) {
                    if (!input.skipValue(3))
                        return false;
                    continue;
                }
                // A repeated member is left to the careful decoding, where the first one wins.
                const quint64 bit = quint64(1) << (field - fields.cbegin());
                if ((seen & bit) || !field->decode(input, &record))
                    return false;
                seen |= bit;
            }
            if (!input.leave())
                return false;
            list.append(record);
        }
        if (!input.leave())
            return false;
        *out = list;
        return true;
    }
    static bool fromCbor(const QCborValue &value, QList<Record> *out)
    {
        if (!value.isArray())
            return false;
        const QCborArray array = value.toArray();
        QList<Record> list;
        list.reserve(int(array.size()));
        for (const QCborValue &item : array) {
            if (!item.isMap())
                return false;
            const QCborMap map = item.toMap();
            Record record;
            for (const RecordField<Record> &field : RecordTraits<Record>::fields()) {
                const QCborValue member = map.value(field.key);
                if (!member.isUndefined() && !field.write(&record, member))
                    return false;
            }
            list.append(record);
        }
        *out = list;
        return true;
    }
};

/*!
    One field of a message class: its wire key (the getter's name) and how to read it from and
    write it to a message of that class. The schema guarantees that a field is only applied to
    messages of the class it was made for.
*/
struct MessageField {
    QString key;
    QLatin1String wireKey; //!< the same key, written without a conversion
    const char *typeName;
    std::function<QCborValue(const XmppBaseMessage &)> read;
    std::function<bool(XmppBaseMessage *, const QCborValue &)> write;
    std::function<void(QCborStreamWriter &, const XmppBaseMessage &)> encode;
    std::function<bool(CborInput &, XmppBaseMessage *)> decode;
};

//! Makes the field \a key (a string literal: it is kept) of class Class from its getter and setter.
template <class Class, class Getter, class Setter>
MessageField messageField(const char *key, Getter (Class::*get)() const, void (Class::*set)(Setter))
{
    using Value = std::decay_t<Getter>;
    static_assert(std::is_same<Value, std::decay_t<Setter>>::value, "getter and setter disagree");
    return { QString::fromLatin1(key), QLatin1String(key), CborTraits<Value>::typeName(),
             [get](const XmppBaseMessage &message) {
                 return CborTraits<Value>::toCbor((static_cast<const Class &>(message).*get)());
             },
             [set](XmppBaseMessage *message, const QCborValue &value) {
                 Value decoded{};
                 if (!CborTraits<Value>::fromCbor(value, &decoded))
                     return false;
                 (static_cast<Class *>(message)->*set)(decoded);
                 return true;
             },
             [get](QCborStreamWriter &writer, const XmppBaseMessage &message) {
                 CborTraits<Value>::encode(writer, (static_cast<const Class &>(message).*get)());
             },
             [set](CborInput &input, XmppBaseMessage *message) {
                 Value decoded{};
                 if (!CborTraits<Value>::decode(input, &decoded))
                     return false;
                 (static_cast<Class *>(message)->*set)(decoded);
                 return true;
             } };
}

#endif // MESSAGEFIELD_H
