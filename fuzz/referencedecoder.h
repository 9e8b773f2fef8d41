#ifndef REFERENCEDECODER_H
#define REFERENCEDECODER_H

#include <QByteArray>
#include <QCborMap>

class XmppBaseMessage;

/*!
    \class ReferenceDecoder
    \brief A second, independent reading of a payload: QCborValue::fromCbor builds the tree,
    and the rules of docs/protocol.md are applied to the tree. The codec's decoder must give the
    same verdict and, for an accepted payload, the same content.

    It shares nothing with the decoder but the schema's list of keys and their CBOR types.
*/
class ReferenceDecoder
{
public:
    /*! The reading of one payload. */
    struct Verdict {
        bool accepted = false;
        /*!
            True when Qt's reader is known to read the payload wrongly (it takes the integer
            -2^64 for 0), so that no verdict can be compared.
        */
        bool undecidable = false;
        /*! For an accepted payload: "type", then every key of its class in wire order. */
        QCborMap content;
    };

    /*! Reads \a payload (a frame without its length prefix). */
    static Verdict decode(const QByteArray &payload);

    /*!
        Returns the content of \a message as the reference reads its encoding: what
        Verdict::content is for a payload that decodes to \a message.
    */
    static QCborMap contentOf(const XmppBaseMessage &message);
};

#endif // REFERENCEDECODER_H
