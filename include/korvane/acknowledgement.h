#ifndef KORVANE_ACKNOWLEDGEMENT_H
#define KORVANE_ACKNOWLEDGEMENT_H

#include <korvane/korvane_export.h>
#include <korvane/errorresponse.h>
#include <korvane/requestid.h>

#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>

namespace Korvane {

class AcknowledgementData;
class MessageBuilder;
class ResponseHandler;
class Session;
class SessionPrivate;

/*!
    \class Korvane::Acknowledgement
    \brief The outcome of one request.

    Its id() is the identifier of the RequestId that the request returned. isError() tells
    whether the request failed; errorType() classifies the failure, and for
    Acknowledgement::ServerError, serverError() holds the XMPP error of the server's answer.
    errorString() puts the classification into words for a user. Only the library fills
    acknowledgements; applications read them.

    The classifications and the text errorString() returns for each:

    | Type | errorString() |
    |---|---|
    | NoError | No error |
    | EngineError1 | The engine found the request incomplete or malformed |
    | EngineError2 | The engine refused the request: the application is not registered, or it is being asked for its certificate again |
    | EngineError3 | The destination is unknown: no such application is registered, or the JID is not the engine's account |
    | EngineError4 | The destination cannot hold more messages now, or the message is too large to be held |
    | EngineError5 | The engine could not carry out the request (engine error 9) |
    | Timeout | The request timed out: no answer came in time |
    | EngineError7 | The engine could not carry out the request (engine error 11) |
    | ServerError | The server refused the request with an XMPP error (serverError() holds it) |
    | EngineError10 | The engine is shutting down and did not carry out the request |
    | EngineError13 | The engine could not carry out the request (engine error 16) |
    | OutputBufferFull | The library's buffer for the engine is full: the engine is not reading, so the request was not sent |
    | EngineNotReachable | The engine cannot be reached, so the request was not sent |
    | Reserved9, Reserved11, Reserved12, any other value | Unknown error |
*/
class KORVANE_EXPORT Acknowledgement : public RequestId
{
public:
    /*! The classification of an outcome. */
    enum Type : int {
        NoError = 0,       //!< the request succeeded
        EngineError1 = 1,  //!< engine-reported failure, class 1
        EngineError2 = 2,  //!< engine-reported failure, class 2
        EngineError3 = 3,  //!< engine-reported failure, class 3
        EngineError4 = 4,  //!< engine-reported failure, class 4
        EngineError5 = 5,  //!< engine-reported failure, class 5
        Timeout = 6,       //!< the request timed out
        EngineError7 = 7,  //!< engine-reported failure, class 7
        ServerError = 8,   //!< the server answered with an XMPP error; see serverError()
        Reserved9 = 9,     //!< not produced by this library
        EngineError10 = 10, //!< engine-reported failure, class 10
        Reserved11 = 11,   //!< not produced by this library
        Reserved12 = 12,   //!< not produced by this library
        EngineError13 = 13, //!< engine-reported failure, class 13
        /*!
            The library did not send the request: its buffer of output not yet written to the
            engine is full (the engine is not reading). The link and the session state are
            unaffected; a later request may succeed.
        */
        OutputBufferFull = 14,
        /*!
            The library did not send the request: no link to the engine was up. The session
            state reports that once, as Session::EngineNotReachable.
        */
        EngineNotReachable = 15
    };

    /*! Constructs a successful acknowledgement with an empty id(). */
    Acknowledgement();
    /*! Constructs a copy of \a other that shares its data. */
    Acknowledgement(const Acknowledgement &other);
    /*! Makes this value share the data of \a other and returns it. */
    Acknowledgement &operator=(const Acknowledgement &other);
    /*! Destroys the value. */
    ~Acknowledgement() override;

    /*! Returns true when errorType() is anything but NoError. */
    bool isError() const;
    /*! Returns the classification of the outcome. */
    Type errorType() const;
    /*! Returns a copy of the server's XMPP error; all parts 0 unless errorType() is ServerError. */
    ErrorResponse serverError() const;
    /*!
        Returns errorType() in words for a user, such as "The request timed out: no answer came
        in time"; the class description lists the text of each type. The enumerator names stay
        what a program tests; this text is for people and may change between versions.
        \sa errorType()
    */
    QString errorString() const;

protected:
    /*! Sets the classification to \a type. */
    void setErrorType(Type type);
    /*! Stores a copy of \a error as the server's XMPP error. */
    void setServerError(const ErrorResponse &error);

private:
    friend class Session;
    friend class SessionPrivate;
    friend class MessageBuilder;
    friend class ResponseHandler;

    QSharedDataPointer<AcknowledgementData> d;
};

/*! Writes \a ack to \a debug in one line. */
KORVANE_EXPORT QDebug operator<<(QDebug debug, const Acknowledgement &ack);

} // namespace Korvane

Q_DECLARE_METATYPE(Korvane::Acknowledgement)

#endif // KORVANE_ACKNOWLEDGEMENT_H
