#ifndef KORVANE_BENCH_FRAMESIZES_H
#define KORVANE_BENCH_FRAMESIZES_H

#include <memory>

class XmppSendMessage;

/*!
    \class FrameSizes
    \brief The message that the benchmark's sends carry, for the codec and copy figures. (The
    round-trip baselines take their sizes from what our link writes, measured in the run.)
*/
class FrameSizes
{
public:
    /*! Returns the send request of an application round trip, as the library fills it. */
    static std::unique_ptr<XmppSendMessage> typicalSendRequest();

    /*! The payload of every benchmark message: a short notification text. */
    static const char *payload();
};

#endif // KORVANE_BENCH_FRAMESIZES_H
