// Signs test executables the way the publisher signs releases for Linux: the payload, then the
// signature, its length and the magic (platform/linux/codesignature.h).
#pragma once

#include <QByteArray>
#include <QString>

namespace codesigner {

// The payload with a trailer signed by the private key in `keyFile` (PEM); empty on failure.
QByteArray sign(const QByteArray& payload, const QString& keyFile);

// A trailer put together by hand, for damaged files: `signature` as given, the length field as
// given.
QByteArray trailer(const QByteArray& signature, quint32 length);

} // namespace codesigner
