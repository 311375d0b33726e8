#include "codesigner.h"

#include "linux/codesignature.h"

#include <QFile>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace codesigner {

QByteArray trailer(const QByteArray& signature, quint32 length)
{
    QByteArray out = signature;
    for (int shift = 0; shift < 32; shift += 8)
        out.append(static_cast<char>((length >> shift) & 0xFF));
    out.append(platform::signatureMagic, static_cast<int>(platform::signatureMagicSize));
    return out;
}

QByteArray sign(const QByteArray& payload, const QString& keyFile)
{
    QFile file(keyFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray pem = file.readAll();

    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), pem.size()), &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return {};
    const auto* data = reinterpret_cast<const unsigned char*>(payload.constData());
    std::size_t size = 0;
    if (EVP_DigestSign(context.get(), nullptr, &size, data, static_cast<std::size_t>(payload.size())) != 1)
        return {};
    QByteArray signature(static_cast<int>(size), Qt::Uninitialized);
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, data,
                       static_cast<std::size_t>(payload.size())) != 1)
        return {};
    signature.resize(static_cast<int>(size));
    return payload + trailer(signature, static_cast<quint32>(size));
}

} // namespace codesigner
