#include "fakebackend.h"

namespace platform {

bool FakeBackend::verifyCodeSignature(const std::u16string& path, const Publisher& publisher)
{
    signatureChecks.push_back({path, publisher});
    return signedFiles.count(path) > 0;
}

} // namespace platform
