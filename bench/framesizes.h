#ifndef KORVANE_BENCH_FRAMESIZES_H
#define KORVANE_BENCH_FRAMESIZES_H

#include <memory>

class XmppSendMessage;

/*!
    \class FrameSizes
    \brief The payload sizes of the frames that a request round trip and an application round
    trip put on the wire, taken from the codec itself so that the baselines carry as many bytes.
*/
class FrameSizes
{
public:
    int request = 0;         //!< a subscribe request
    int reply = 0;           //!< its reply
    int notification = 0;    //!< the subscription change the engine pushes with it
    int sendRequest = 0;     //!< a point-to-point send request
    int sendReply = 0;       //!< its acknowledgement
    int receivedMessage = 0; //!< the message the receiver gets for it

    /*! Encodes one of each with the codec and returns their sizes. */
    static FrameSizes fromCodec();

    /*! Returns the send request of an application round trip, as the library fills it. */
    static std::unique_ptr<XmppSendMessage> typicalSendRequest();

    /*! The payload of every benchmark message: a short notification text. */
    static const char *payload();
};

#endif // KORVANE_BENCH_FRAMESIZES_H
