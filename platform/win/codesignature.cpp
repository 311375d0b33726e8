// Code signature on Windows: Authenticode, as Explorer's "Digital Signatures" tab shows it. The
// signature must verify (WinVerifyTrust, chain and revocation included) and its signer must be
// our publisher: a valid signature by someone else is no update of ours.

#include "winbackend.h"

#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <string>
#include <vector>

namespace platform {

namespace {

// The subject common name of the certificate that signed the file WinVerifyTrust just checked.
bool signerName(HANDLE state, std::u16string& name)
{
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
    if (!provider)
        return false;
    CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (!signer || signer->csCertChain == 0 || !signer->pasCertChain)
        return false;
    CRYPT_PROVIDER_CERT* leaf = WTHelperGetProvCertFromChain(signer, 0);
    if (!leaf || !leaf->pCert)
        return false;
    char oid[] = szOID_COMMON_NAME;
    const DWORD size = CertGetNameStringW(leaf->pCert, CERT_NAME_ATTR_TYPE, 0, oid, nullptr, 0);
    if (size <= 1)
        return false;
    std::vector<WCHAR> buffer(size);
    CertGetNameStringW(leaf->pCert, CERT_NAME_ATTR_TYPE, 0, oid, buffer.data(), size);
    name.assign(buffer.begin(), buffer.begin() + (size - 1));
    return true;
}

} // namespace

bool WinBackend::verifyCodeSignature(const std::u16string& path, const Publisher& publisher)
{
    if (path.empty() || publisher.name.empty())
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
        std::u16string name;
        ok = signerName(data.hWVTStateData, name) && name == publisher.name;
    }

    // The state holds the file and the chain until it is closed, whatever the outcome.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return ok;
}

} // namespace platform
