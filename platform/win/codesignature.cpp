// Code signature on Windows: Authenticode, as Explorer's "Digital Signatures" tab shows it. The
// signature must verify (WinVerifyTrust, chain and revocation included) and its signer must be
// our publisher: a valid signature by someone else is no update of ours. The publisher is its
// certificate's name and its public key: any trusted authority may issue a certificate in our name
// to someone else, but not one for our key.

#include "winbackend.h"

#include <windows.h>

#include <bcrypt.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <string>
#include <vector>

namespace platform {

namespace {

// The certificate that signed the file WinVerifyTrust just checked.
PCCERT_CONTEXT signerCertificate(HANDLE state)
{
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
    if (!provider)
        return nullptr;
    CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (!signer || signer->csCertChain == 0 || !signer->pasCertChain)
        return nullptr;
    CRYPT_PROVIDER_CERT* leaf = WTHelperGetProvCertFromChain(signer, 0);
    return leaf ? leaf->pCert : nullptr;
}

// Its subject common name.
bool signerName(PCCERT_CONTEXT certificate, std::u16string& name)
{
    if (!certificate)
        return false;
    char oid[] = szOID_COMMON_NAME;
    const DWORD size = CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, oid, nullptr, 0);
    if (size <= 1)
        return false;
    std::vector<WCHAR> buffer(size);
    CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, oid, buffer.data(), size);
    name.assign(buffer.begin(), buffer.begin() + (size - 1));
    return true;
}

bool sha256(const BYTE* data, ULONG size, std::vector<UCHAR>& digest)
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
        return false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    digest.assign(32, 0);
    bool ok = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0;
    ok = ok && BCryptHashData(hash, const_cast<PUCHAR>(data), size, 0) == 0;
    ok = ok && BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0) == 0;
    if (hash)
        BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return ok;
}

// SHA-256 of its public key as DER SubjectPublicKeyInfo, the form `openssl pkey -pubin -outform DER`
// writes, in lower-case hex.
bool signerKeyHash(PCCERT_CONTEXT certificate, std::string& hex)
{
    if (!certificate || !certificate->pCertInfo)
        return false;
    BYTE* encoded = nullptr;
    DWORD size = 0;
    if (!CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, &certificate->pCertInfo->SubjectPublicKeyInfo,
                             CRYPT_ENCODE_ALLOC_FLAG, nullptr, &encoded, &size))
        return false;
    std::vector<UCHAR> digest;
    const bool ok = sha256(encoded, size, digest);
    LocalFree(encoded);
    if (!ok)
        return false;
    static const char digits[] = "0123456789abcdef";
    hex.clear();
    for (const UCHAR byte : digest) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    return true;
}

} // namespace

bool WinBackend::verifyCodeSignature(const std::u16string& path, const Publisher& publisher)
{
    if (path.empty() || publisher.name.empty() || publisher.publicKeySha256.empty())
        return false;
    std::wstring file(path.begin(), path.end());

    WINTRUST_FILE_INFO fileInfo = {};
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = file.c_str();

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_DATA data = {};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;

    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    bool ok = status == ERROR_SUCCESS;
    if (ok) {
        const PCCERT_CONTEXT signer = signerCertificate(data.hWVTStateData);
        std::u16string name;
        std::string keyHash;
        ok = signerName(signer, name) && name == publisher.name && signerKeyHash(signer, keyHash) &&
             keyHash == publisher.publicKeySha256;
    }

    // The state holds the file and the chain until it is closed, whatever the outcome.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return ok;
}

} // namespace platform
