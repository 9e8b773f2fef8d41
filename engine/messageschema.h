#ifndef MESSAGESCHEMA_H
#define MESSAGESCHEMA_H

#include "messagefield.h"
#include "xmppbasemessage.h"

#include <QVector>

#include <memory>
#include <typeindex>

/*!
    \class MessageSchema
    \brief The description of every engine message class and its fields, which the codec runs on.

    Each entry names a class, its type code, how to create it and its fields in wire order. The
    common header fields of BaseMessage and XmppBaseMessage are listed once, in commonFields().
*/
class MessageSchema
{
public:
    /*! One message class. */
    struct Entry {
        XmppBaseMessage::XmppMessageType type; //!< the type code of a new object of the class
        const char *className;                 //!< the class name, for diagnostics
        std::type_index typeIndex;             //!< the exact class
        std::unique_ptr<XmppBaseMessage> (*create)(); //!< makes a default object of the class
        QVector<MessageField> fields;          //!< the class's own fields, in wire order
        /*!
            The reply that reports the outcome of a request of the class, a refusal included;
            TypeNone for a message that is no such request. An affiliations request that
            succeeds is answered by TypeRetrieveAffiliationResponse instead.
        */
        XmppBaseMessage::XmppMessageType replyType;
    };

    /*! A field found by its key, with the name of its owner for diagnostics. */
    struct FieldRef {
        const MessageField *field = nullptr; //!< null when there is no such field
        const char *owner = nullptr;         //!< "the header" or the class name
        int index = 0;                       //!< the field's place among the class's keys, below 64
    };

    /*!
        Returns the field \a key of the class \a entry, header fields included; \a entry is null
        for a plain XmppBaseMessage. The field is null when the class has no such key.
    */
    static FieldRef findField(const Entry *entry, const QString &key);

    /*! Returns the header fields every message carries, "type" excepted. */
    static const QVector<MessageField> &commonFields();
    /*! Returns every message class. */
    static const QVector<Entry> &entries();
    /*! Returns the class that type code \a type decodes to, or null for an unknown code. */
    static const Entry *forType(int type);
    /*! Returns the reply type of requests of type \a type (Entry::replyType), TypeNone for none. */
    static XmppBaseMessage::XmppMessageType replyType(int type);
    /*! Returns the entry of the exact class of \a message, or null for a plain XmppBaseMessage. */
    static const Entry *forObject(const XmppBaseMessage &message);
};

#endif // MESSAGESCHEMA_H
