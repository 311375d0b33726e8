// Fuzz target for the frame reader. The first input byte seeds how the rest is
// cut into chunks; the rest is the byte stream as a peer could send it.
//
// Checked on every input:
// - the reader yields the same messages whether the stream arrives in one read
//   or in chunks, and never more messages than the stream has frames;
// - it yields exactly the frames whose items all have a known tag, in order,
//   and drops the others one by one;
// - a message re-encodes to the very payload it came from whenever that payload
//   is in the form the encoder writes, and re-encoding is stable otherwise;
// - what is left buffered is exactly the unfinished frame at the end.
// Crashes, out-of-bounds reads and undefined behaviour are the sanitizers' part.

#include "framereader.h"
#include "message.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#define FUZZ_CHECK(cond)                                                                                               \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);                             \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

namespace {

using Items = QList<QVariant>;

bool sameItems(const Items& a, const Items& b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (a[i].userType() != b[i].userType() || a[i] != b[i])
            return false;
    }
    return true;
}

quint32 field(const QByteArray& p, int at)
{
    quint32 v = 0;
    for (int i = 0; i < 4 && at + i < p.size(); ++i)
        v |= quint32(quint8(p[at + i])) << (8 * i);
    return v;
}

// Walks a payload by the item rules on its own, without the decoder.
// valid: every tag is known. canonical: moreover every count and integer is
// whole, and every text is NUL-free UTF-8 that survives decoding unchanged.
void classify(const QByteArray& p, bool& valid, bool& canonical)
{
    valid = true;
    canonical = true;
    qint64 at = 0;
    const qint64 size = p.size();
    while (at < size) {
        const quint8 tag = quint8(p[int(at)]);
        if (tag > 2) {
            valid = false;
            canonical = false;
            return;
        }
        if (at + 5 > size)
            canonical = false;
        if (tag == 1) {
            at += 5;
            continue;
        }
        const quint32 count = field(p, int(at + 1));
        const qint64 start = at + 5;
        if (start + qint64(count) > size)
            canonical = false;
        if (canonical && tag == 2) {
            const QByteArray text = p.mid(int(start), int(count));
            if (text.contains('\0') || QString::fromUtf8(text).toUtf8() != text)
                canonical = false;
        }
        at = start + qint64(count); // past the end when cut off: ends the walk
    }
}

QByteArray reencode(const Items& items)
{
    Message m;
    for (const QVariant& v : items) {
        switch (v.userType()) {
        case QMetaType::UInt:
            m.append(QVariant(int(v.toUInt())));
            break;
        case QMetaType::QString:
        case QMetaType::QByteArray:
            m.append(v);
            break;
        default:
            FUZZ_CHECK(!"decoded item of an unexpected type");
        }
    }
    return m.data;
}

std::vector<Items> drain(FrameReader& reader, size_t limit)
{
    std::vector<Items> out;
    Message m;
    while (reader.next(m)) {
        out.push_back(m.values());
        FUZZ_CHECK(out.size() <= limit); // each frame takes at least its 2-byte header
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    quint32 seed = (data[0] * 2654435761u + quint32(size)) | 1u;
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), int(size - 1));

    // The frames as the stream holds them.
    std::vector<QByteArray> payloads;
    int at = 0;
    while (stream.size() - at >= 2) {
        const int length = quint8(stream[at]) | (quint8(stream[at + 1]) << 8);
        if (stream.size() - at - 2 < length)
            break;
        payloads.push_back(stream.mid(at + 2, length));
        at += 2 + length;
    }
    const QByteArray tail = stream.mid(at);
    const size_t limit = size_t(stream.size()) / 2 + 1;

    FrameReader whole;
    whole.feed(stream);
    const std::vector<Items> messages = drain(whole, limit);

    // The same stream in chunks of 0 to 63 bytes, now and then a large one.
    FrameReader chunked;
    std::vector<Items> pieces;
    for (int pos = 0; pos <= stream.size();) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        const int n = (seed & 0xF00) == 0 ? int(seed % 4096) : int(seed % 64);
        chunked.feed(stream.constData() + pos, qMin(n, stream.size() - pos));
        for (Items& m : drain(chunked, limit))
            pieces.push_back(m);
        if (pos == stream.size())
            break;
        pos += qMin(n, stream.size() - pos);
    }
    FUZZ_CHECK(pieces.size() == messages.size());
    for (size_t i = 0; i < messages.size(); ++i)
        FUZZ_CHECK(sameItems(pieces[i], messages[i]));

    size_t next = 0;
    int dropped = 0;
    for (const QByteArray& payload : payloads) {
        bool valid = false, canonical = false;
        classify(payload, valid, canonical);
        if (!valid) {
            ++dropped;
            continue;
        }
        FUZZ_CHECK(next < messages.size());
        const Items& items = messages[next++];
        const QByteArray again = reencode(items);
        if (canonical)
            FUZZ_CHECK(again == payload);
        Message redecoded;
        FUZZ_CHECK(Message::decode(again.constData(), again.size(), redecoded));
        FUZZ_CHECK(sameItems(redecoded.values(), items));
    }
    FUZZ_CHECK(next == messages.size());
    FUZZ_CHECK(whole.droppedFrames() == dropped);
    FUZZ_CHECK(chunked.droppedFrames() == dropped);

    for (FrameReader* reader : {&whole, &chunked}) {
        FUZZ_CHECK(reader->buffered() == (tail.size() >= 2 ? tail.size() - 2 : tail.size()));
        const int announced = tail.size() >= 2 ? (quint8(tail[0]) | (quint8(tail[1]) << 8)) : 0;
        FUZZ_CHECK(reader->blockSize() == announced);
    }
    return 0;
}
