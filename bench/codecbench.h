#ifndef KORVANE_BENCH_CODECBENCH_H
#define KORVANE_BENCH_CODECBENCH_H

#include <QByteArray>

#include <memory>

class XmppSendMessage;

/*!
    \class CodecBench
    \brief Encode and decode rates of a typical send-request frame, beside the same fields
    through QDataStream, the serialisation a Qt developer would reach for first.
*/
class CodecBench
{
public:
    CodecBench();
    ~CodecBench();

    /*! Returns the size in bytes of the codec's frame and of the QDataStream form. */
    int frameSize() const { return m_frame.size(); }
    int dataStreamSize() const { return m_stream.size(); }

    /*! Each returns nanoseconds per message over \a count messages, or -1 on a wrong result. */
    double encode(int count);
    double decode(int count);
    /*!
        Returns nanoseconds per frame decoded through a FrameDecoder, as a link reads them: a
        stream of send requests that differ in their id and payload, so that only the texts
        that repeat from frame to frame (addresses, identifiers) are shared.
    */
    double decodeStream(int count);
    double encodeDataStream(int count);
    double decodeDataStream(int count);

private:
    std::unique_ptr<XmppSendMessage> m_message;
    QByteArray m_frame;
    QByteArray m_stream;
};

#endif // KORVANE_BENCH_CODECBENCH_H
