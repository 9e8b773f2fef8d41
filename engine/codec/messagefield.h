#ifndef MESSAGEFIELD_H
#define MESSAGEFIELD_H

#include "cborreader.h"
#include "cborwriter.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

#include <type_traits>
#include <utility>

class XmppBaseMessage;

/*
    The building blocks of the wire description: how one C++ type maps to one CBOR value, and
    how one accessor pair of a message class becomes a named field. Only the codec and the
    schema include this header.
*/

/*
    Conversion of one field type to and from CBOR: encode() writes the value, decode() reads it
    in place and returns false for a value of another CBOR type (then the reader has not failed
    and stands where it stood) or for bytes the protocol refuses (then it has failed).
    \a recent, for a text, holds the value the field had in an earlier frame, reused when equal
    (no allocation), and receives the value read; it may be null.
*/
template <class T, class Enable = void>
struct CborTraits;

//! A key and the CBOR type of its value, as documented: what a reference decoder checks.
struct FieldShape {
    QString key;
    const char *typeName;
};


template <>
struct CborTraits<QString> {
    static const char *typeName() { return "text string"; }
    static bool isDefault(const QString &value) { return value.isNull(); }
    static void encode(CborWriter &writer, const QString &value) { writer.text(value); }
    static bool decode(CborReader &reader, QString *out, QString *recent)
    {
        if (!reader.readText(out, recent))
            return false;
        if (recent && !recent->isSharedWith(*out))
            *recent = *out;
        return true;
    }
};

template <>
struct CborTraits<bool> {
    static const char *typeName() { return "boolean"; }
    static bool isDefault(bool value) { return !value; }
    static void encode(CborWriter &writer, bool value) { writer.boolean(value); }
    static bool decode(CborReader &reader, bool *out, QString *) { return reader.readBool(out); }
};

template <>
struct CborTraits<int> {
    static const char *typeName() { return "integer in the 32-bit range"; }
    static bool isDefault(int value) { return value == 0; }
    static void encode(CborWriter &writer, int value) { writer.integer(value); }
    static bool decode(CborReader &reader, int *out, QString *) { return reader.readInt(out); }
};

// Every enum of the message classes has an int underlying type, so any number is a valid value.
template <class E>
struct CborTraits<E, std::enable_if_t<std::is_enum<E>::value>> {
    static_assert(std::is_same<std::underlying_type_t<E>, int>::value, "wire enums are int-valued");
    static const char *typeName() { return "integer in the 32-bit range"; }
    static bool isDefault(E value) { return int(value) == 0; }
    static void encode(CborWriter &writer, E value) { writer.integer(int(value)); }
    static bool decode(CborReader &reader, E *out, QString *)
    {
        int number = 0;
        if (!reader.readInt(&number))
            return false;
        *out = E(number);
        return true;
    }
};

// Reads the elements of an array (or the entries of a map), each with \a element; a value of
// another type anywhere inside makes the whole container of another type.
template <class Element>
bool decodeContainer(CborReader &reader, bool map, Element element)
{
    const CborReader::Mark start = reader.mark();
    CborReader::Container container;
    if (!reader.enter(map, &container))
        return false;
    while (reader.next(container)) {
        if (!element()) {
            if (!reader.failed())
                reader.rewind(start);
            return false;
        }
    }
    if (reader.failed())
        return false;
    reader.leave();
    return true;
}

template <>
struct CborTraits<QStringList> {
    static const char *typeName() { return "array of text strings"; }
    static bool isDefault(const QStringList &value) { return value.isEmpty(); }
    static void encode(CborWriter &writer, const QStringList &value)
    {
        writer.startArray(quint64(value.size()));
        for (const QString &item : value)
            writer.text(item);
    }
    static bool decode(CborReader &reader, QStringList *out, QString *)
    {
        QStringList list;
        if (!decodeContainer(reader, false, [&] {
                QString item;
                if (!reader.readText(&item))
                    return false;
                list.append(item);
                return true;
            }))
            return false;
        *out = list;
        return true;
    }
};

template <>
struct CborTraits<QMap<QString, QString>> {
    static const char *typeName() { return "map of text strings to text strings"; }
    static bool isDefault(const QMap<QString, QString> &value) { return value.isEmpty(); }
    static void encode(CborWriter &writer, const QMap<QString, QString> &value)
    {
        writer.startMap(quint64(value.size()));
        for (auto it = value.cbegin(); it != value.cend(); ++it) {
            writer.text(it.key());
            writer.text(it.value());
        }
    }
    static bool decode(CborReader &reader, QMap<QString, QString> *out, QString *)
    {
        QMap<QString, QString> result;
        if (!decodeContainer(reader, true, [&] {
                // The key is a map key like any other: a key of another type is refused.
                if (reader.peekMajor() != 3)
                    return reader.fail(QStringLiteral("a map key is not a text string (byte %1)")
                                           .arg(reader.offset()));
                QString key;
                QString text;
                if (!reader.readText(&key) || !reader.readText(&text))
                    return false;
                result.insert(key, text); // of two equal keys, the later wins
                return true;
            }))
            return false;
        *out = result;
        return true;
    }
};

//! One member of an item record: its key and how to write and read it.
template <class Record>
struct RecordField {
    QString key;
    CborKey encodedKey;
    const char *typeName;
    void (*encode)(CborWriter &, const Record &);
    bool (*decode)(CborReader &, Record *);
};

template <class T>
struct MemberTraits;
template <class Record, class T>
struct MemberTraits<T Record::*> {
    using Owner = Record;
    using Value = T;
};

//! Makes the member \a key of a record from the data member Member.
template <auto Member, class Record = typename MemberTraits<decltype(Member)>::Owner>
RecordField<Record> recordField(const char *key)
{
    using Value = typename MemberTraits<decltype(Member)>::Value;
    return { QString::fromLatin1(key), CborKey(key), CborTraits<Value>::typeName(),
             [](CborWriter &writer, const Record &record) { CborTraits<Value>::encode(writer, record.*Member); },
             [](CborReader &reader, Record *record) {
                 return CborTraits<Value>::decode(reader, &(record->*Member), nullptr);
             } };
}

/*!
    The members of an item record: the schema specialises members() for each record, and
    fields() keeps what it returns for every later frame.
*/
template <class Record>
struct RecordTraits {
    static QVector<RecordField<Record>> members();
    static const QVector<RecordField<Record>> &fields()
    {
        static const QVector<RecordField<Record>> table = members();
        return table;
    }
};

// A list of item records is an array of maps; a missing member keeps its default, an unknown
// one is skipped, a repeated one refused.
template <class Record>
struct CborTraits<QList<Record>> {
    static const char *typeName() { return "array of maps"; }
    static QVector<FieldShape> shape()
    {
        QVector<FieldShape> members;
        for (const RecordField<Record> &field : RecordTraits<Record>::fields())
            members.append({ field.key, field.typeName });
        return members;
    }
    static bool isDefault(const QList<Record> &list) { return list.isEmpty(); }
    static void encode(CborWriter &writer, const QList<Record> &list)
    {
        const auto &fields = RecordTraits<Record>::fields();
        writer.startArray(quint64(list.size()));
        for (const Record &record : list) {
            writer.startMap(quint64(fields.size()));
            for (const RecordField<Record> &field : fields) {
                writer.key(field.encodedKey);
                field.encode(writer, record);
            }
        }
    }
    static bool decode(CborReader &reader, QList<Record> *out, QString *)
    {
        const auto &fields = RecordTraits<Record>::fields();
        QList<Record> list;
        if (!decodeContainer(reader, false, [&] {
                Record record;
                quint64 seen = 0;
                int expected = 0;
                if (!decodeContainer(reader, true, [&] {
                        // As in a message: the keys writers put next compared as encoded bytes,
                        // any other by its UTF-8 bytes.
                        int i = expected;
                        while (i < fields.size() && !reader.takeKey(fields.at(i).encodedKey))
                            ++i;
                        if (i == fields.size()) {
                            const char *key;
                            int size;
                            if (!reader.readKey(&key, &size))
                                return false;
                            for (i = 0; i < fields.size() && !fields.at(i).encodedKey.matches(key, size); ++i) {
                            }
                            if (i == fields.size())
                                return reader.skip();
                        }
                        if (seen & (quint64(1) << i))
                            return reader.fail(QStringLiteral("the key \"%1\" appears twice in one map")
                                                   .arg(fields.at(i).key));
                        seen |= quint64(1) << i;
                        expected = i + 1;
                        return fields.at(i).decode(reader, &record);
                    }))
                    return false;
                list.append(record);
                return true;
            }))
            return false;
        *out = list;
        return true;
    }
};

template <class T, class Enable = void>
struct ShapeOf {
    static QVector<FieldShape> members() { return {}; }
};
template <class Record>
struct ShapeOf<QList<Record>> {
    static QVector<FieldShape> members() { return CborTraits<QList<Record>>::shape(); }
};

/*!
    One field of a message class: its wire key (the getter's name) and how to write it from and
    read it into a message of that class. The schema guarantees that a field is only applied to
    messages of the class it was made for.
*/
struct MessageField {
    QString key;
    CborKey encodedKey; //!< the key as a CBOR text string, ready to be copied out
    const char *typeName;
    QVector<FieldShape> recordMembers; //!< for an array of maps, the members of one
    /*!
        Writes the key \a key and the field's value unless the value is the default (null text,
        false, 0, empty container), which a missing key gives the reader; returns whether it wrote.
    */
    bool (*encode)(CborWriter &writer, const CborKey &key, const XmppBaseMessage &message);
    //! \a recent: see CborTraits; null when the caller keeps no recent values
    bool (*decode)(CborReader &, XmppBaseMessage *, QString *recent);
};

template <class T>
struct AccessorTraits;
template <class Class, class Result>
struct AccessorTraits<Result (Class::*)() const> {
    using Owner = Class;
    using Value = std::decay_t<Result>;
};
template <class Class, class Argument>
struct AccessorTraits<void (Class::*)(Argument)> {
    using Owner = Class;
    using Value = std::decay_t<Argument>;
};

/*!
    Makes the field \a key (a string literal: it is kept) from the getter Get and the setter Set
    of one class; both are compile-time constants, so the codec calls them directly.
*/
template <auto Get, auto Set>
MessageField messageField(const char *key)
{
    using Class = typename AccessorTraits<decltype(Get)>::Owner;
    using Value = typename AccessorTraits<decltype(Get)>::Value;
    using SetClass = typename AccessorTraits<decltype(Set)>::Owner;
    static_assert(std::is_same<Value, typename AccessorTraits<decltype(Set)>::Value>::value,
                  "getter and setter disagree");
    return { QString::fromLatin1(key), CborKey(key), CborTraits<Value>::typeName(), ShapeOf<Value>::members(),
             [](CborWriter &writer, const CborKey &key, const XmppBaseMessage &message) {
                 const auto &value = (static_cast<const Class &>(message).*Get)();
                 if (CborTraits<Value>::isDefault(value))
                     return false;
                 writer.key(key);
                 CborTraits<Value>::encode(writer, value);
                 return true;
             },
             [](CborReader &reader, XmppBaseMessage *message, QString *recent) {
                 if constexpr (std::is_same<Value, QString>::value) {
                     // Read into the field's recent text, which stays as it is when the text did not
                     // change, and set from there: no temporary, one reference more.
                     if (recent) {
                         if (!reader.readText(recent, recent))
                             return false;
                         (static_cast<SetClass *>(message)->*Set)(*recent);
                         return true;
                     }
                 }
                 Value decoded{};
                 if (!CborTraits<Value>::decode(reader, &decoded, recent))
                     return false;
                 (static_cast<SetClass *>(message)->*Set)(std::move(decoded));
                 return true;
             } };
}

#endif // MESSAGEFIELD_H
