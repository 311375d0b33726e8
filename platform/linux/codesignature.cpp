// Code signature on Linux, where executables carry none of their own: the publisher appends a
// detached signature to the file, and we verify it with OpenSSL against the publisher's public key.
//
// Layout of a signed file:
//   payload | signature (DER, n bytes) | n (uint32, little-endian) | "VLMRSIG1"
// The signature is SHA-256 with the publisher's RSA or EC key over the payload. The payload is the
// whole executable as built; the loader ignores bytes after an ELF image, so a signed file still runs.

#include "codesignature.h"
#include "linuxbackend.h"
#include "text.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

struct FileCloser
{
    void operator()(int* fd) const
    {
        ::close(*fd);
        delete fd;
    }
};

struct BioFree
{
    void operator()(BIO* b) const { BIO_free(b); }
};
struct KeyFree
{
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct ContextFree
{
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Reads exactly `size` bytes at `offset`; false on any shortfall.
bool readAt(int fd, std::uint64_t offset, void* buffer, std::size_t size)
{
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (n <= 0)
            return false;
        out += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

EVP_PKEY* readPublicKey(const std::string& pem)
{
    if (pem.empty() || pem.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return nullptr;
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio)
        return nullptr;
    return PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
}

} // namespace

bool verifyAppendedSignature(const std::string& path, const std::string& publicKeyPem)
{
    std::unique_ptr<EVP_PKEY, KeyFree> key(readPublicKey(publicKeyPem));
    if (!key)
        return false;
    const int type = EVP_PKEY_get_base_id(key.get());
    if (type != EVP_PKEY_RSA && type != EVP_PKEY_EC)
        return false;

    const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (raw < 0)
        return false;
    std::unique_ptr<int, FileCloser> fd(new int(raw));

    struct stat st;
    if (::fstat(raw, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t tail = sizeof(std::uint32_t) + signatureMagicSize;
    if (size < tail)
        return false;

    unsigned char trailer[sizeof(std::uint32_t) + signatureMagicSize];
    if (!readAt(raw, size - tail, trailer, sizeof trailer))
        return false;
    if (std::memcmp(trailer + sizeof(std::uint32_t), signatureMagic, signatureMagicSize) != 0)
        return false;
    const std::uint32_t signatureSize = std::uint32_t(trailer[0]) | std::uint32_t(trailer[1]) << 8 |
                                        std::uint32_t(trailer[2]) << 16 | std::uint32_t(trailer[3]) << 24;
    // An empty payload is no executable; the size must leave room for at least one byte of it.
    if (signatureSize == 0 || signatureSize > maxSignatureSize || signatureSize >= size - tail)
        return false;
    const std::uint64_t payloadSize = size - tail - signatureSize;

    std::vector<unsigned char> signature(signatureSize);
    if (!readAt(raw, payloadSize, signature.data(), signature.size()))
        return false;

    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return false;
    std::vector<unsigned char> chunk(1 << 16);
    for (std::uint64_t offset = 0; offset < payloadSize;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), payloadSize - offset));
        if (!readAt(raw, offset, chunk.data(), n) || EVP_DigestVerifyUpdate(context.get(), chunk.data(), n) != 1)
            return false;
        offset += n;
    }
    return EVP_DigestVerifyFinal(context.get(), signature.data(), signature.size()) == 1;
}

bool LinuxBackend::verifyCodeSignature(const std::u16string& path, const Publisher& publisher)
{
    if (path.empty())
        return false;
    return verifyAppendedSignature(toUtf8(path), publisher.publicKeyPem);
}

} // namespace platform
