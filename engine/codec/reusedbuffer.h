#ifndef REUSEDBUFFER_H
#define REUSEDBUFFER_H

#include <QByteArray>

/*!
    \class ReusedBuffer
    \brief The room rule of a byte buffer that is filled and emptied over and over, as the frame
    decoder's input and a socket's output are: it starts with InitialCapacity, keeps its room
    when emptied, and gives back room past KeptCapacity (grown for a large frame).
*/
class ReusedBuffer
{
public:
    /*! The room a buffer starts with. */
    static constexpr int InitialCapacity = 4 * 1024;
    /*! The most room an emptied buffer keeps. */
    static constexpr int KeptCapacity = 64 * 1024;

    /*! Replaces \a buffer with an empty one of InitialCapacity. */
    static void reset(QByteArray &buffer)
    {
        buffer = QByteArray();
        buffer.reserve(InitialCapacity);
    }

    /*! Empties \a buffer, keeping its room for the next use unless it is over KeptCapacity. */
    static void empty(QByteArray &buffer)
    {
        if (buffer.capacity() > KeptCapacity || buffer.isNull())
            reset(buffer);
        else
            buffer.resize(0); // reserved: resizing to zero keeps the room
    }
};

#endif // REUSEDBUFFER_H
