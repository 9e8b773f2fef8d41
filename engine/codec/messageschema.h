#ifndef MESSAGESCHEMA_H
#define MESSAGESCHEMA_H

#include "messagefield.h"
#include "xmppbasemessage.h"

#include <QVector>

#include <memory>
#include <typeinfo>

/*!
    \class MessageSchema
    \brief The description of every engine message class and its fields, which the codec runs on.

    Each entry names a class, its type code, how to create it and its fields in wire order. The
    common header fields of BaseMessage and XmppBaseMessage are listed once, in commonFields().
*/
class MessageSchema
{
public:
    /*! One key of a class, with the name of its owner for diagnostics. */
    struct FieldRef {
        const MessageField *field = nullptr; //!< how to write and read it
        const char *owner = nullptr;         //!< "the header" or the class name
        int index = 0;                       //!< the key's place among the class's keys, below 64
        int id = 0;                          //!< unique among all classes' keys, below fieldCount()
    };

    /*! One message class. */
    struct Entry {
        XmppBaseMessage::XmppMessageType type; //!< the type code of a new object of the class
        const char *className;                 //!< the class name, for diagnostics
        const std::type_info *typeInfo;        //!< the exact class
        std::unique_ptr<XmppBaseMessage> (*create)(); //!< makes a default object of the class
        QVector<MessageField> fields;          //!< the class's own fields, in wire order
        /*!
            The reply that reports the outcome of a request of the class, a refusal included;
            TypeNone for a message that is no such request. An affiliations request that
            succeeds is answered by TypeRetrieveAffiliationResponse instead.
        */
        XmppBaseMessage::XmppMessageType replyType;
        QVector<FieldRef> keys; //!< every key in wire order, the header's first (see keys())
    };

    /*!
        Returns the keys of the class \a entry in wire order, the header's first; \a entry is
        null for a plain XmppBaseMessage, which has only the header's.
    */
    static const QVector<FieldRef> &keys(const Entry *entry);
    /*! Returns the number of keys of all classes together (FieldRef::id is below it). */
    static int fieldCount();

    /*! Returns the header fields every message carries, "type" excepted. */
    static const QVector<MessageField> &commonFields();
    /*! The number of header fields, the first keys of every class (commonFields()). */
    static constexpr int HeaderFields = 11;
    /*!
        Writes the header fields of \a message that are not at their default, as the entries of
        commonFields() would, and returns how many it wrote.
    */
    static int encodeHeader(CborWriter &writer, const XmppBaseMessage &message);
    /*! Returns every message class. */
    static const QVector<Entry> &entries();
    /*! Returns the class that type code \a type decodes to, or null for an unknown code. */
    static const Entry *forType(int type);
    /*! Returns the reply type of requests of type \a type (Entry::replyType), TypeNone for none. */
    static XmppBaseMessage::XmppMessageType replyType(int type);
    /*! Returns the entry of the exact class of \a message, or null for a plain XmppBaseMessage. */
    static const Entry *forObject(const XmppBaseMessage &message);
    /*!
        Returns the keys the exact class of \a message is written with (those of keys()), or
        null when \a message is no XmppBaseMessage.
    */
    static const QVector<FieldRef> *keysOf(const BaseMessage &message);
};

#endif // MESSAGESCHEMA_H
