// The trailer of a signed executable on Linux (see codesignature.cpp). Shared with the tests'
// signer, so both ends agree on the layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

constexpr char signatureMagic[] = {'V', 'L', 'M', 'R', 'S', 'I', 'G', '1'};
constexpr std::size_t signatureMagicSize = sizeof signatureMagic;
// Far above any RSA or ECDSA signature; a larger claimed size is a damaged or hostile trailer.
constexpr std::uint32_t maxSignatureSize = 4096;

// True when the file at `path` (UTF-8) ends in a trailer whose signature verifies against the PEM key.
bool verifyAppendedSignature(const std::string& path, const std::string& publicKeyPem);

} // namespace platform
