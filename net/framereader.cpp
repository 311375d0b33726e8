#include "framereader.h"

void FrameReader::feed(const QByteArray& bytes)
{
    feed(bytes.constData(), bytes.size());
}

void FrameReader::feed(const char* bytes, int size)
{
    if (!bytes || size <= 0)
        return;
    // Drop what was consumed before growing, so the buffer holds at most the
    // unread frames.
    if (m_pos > 0) {
        m_buffer.remove(0, m_pos);
        m_pos = 0;
    }
    m_buffer.append(bytes, size);
}

bool FrameReader::next(Message& message)
{
    bool found = false;
    while (!found) {
        if (!m_inFrame) {
            if (buffered() < 2)
                break;
            const auto* header = reinterpret_cast<const unsigned char*>(m_buffer.constData() + m_pos);
            m_blockSize = header[0] | (header[1] << 8);
            m_inFrame = true;
            m_pos += 2;
        }
        if (buffered() < m_blockSize)
            break;

        const char* payload = m_buffer.constData() + m_pos;
        found = Message::decode(payload, m_blockSize, message);
        if (!found)
            ++m_dropped;
        m_pos += m_blockSize;
        m_blockSize = 0;
        m_inFrame = false;
    }
    if (m_pos == m_buffer.size()) {
        m_buffer.clear();
        m_pos = 0;
    }
    return found;
}

void FrameReader::reset()
{
    m_buffer.clear();
    m_pos = 0;
    m_blockSize = 0;
    m_inFrame = false;
}
