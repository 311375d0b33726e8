#pragma once

#include "message.h"

#include <QByteArray>

// Cuts a byte stream into frames and decodes them. It is fed whatever the
// connection delivered, in any split, and hands out complete messages in order.
// It knows nothing of sockets: the owner feeds it and drains it.
class FrameReader
{
public:
    void feed(const QByteArray& bytes);
    void feed(const char* bytes, int size);

    // Takes the next complete frame's message. A frame with an unknown item tag
    // is dropped on its own; the frames behind it are still read.
    bool next(Message& message);

    // Forgets a frame cut off by a lost connection, so that the next
    // connection's first bytes are read as a new header.
    void reset();

    // The payload length of the frame being read once its header is in; 0
    // while the next header is awaited.
    int blockSize() const { return m_inFrame ? m_blockSize : 0; }
    // Bytes received but not yet consumed as a header or a whole frame.
    int buffered() const { return m_buffer.size() - m_pos; }
    // Frames dropped for an unknown item tag since construction.
    int droppedFrames() const { return m_dropped; }

private:
    QByteArray m_buffer;
    int m_pos = 0;
    int m_blockSize = 0;
    bool m_inFrame = false;
    int m_dropped = 0;
};
