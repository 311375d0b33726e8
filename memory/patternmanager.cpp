#include "patternmanager.h"

#include "signaturetable.h"

PatternManager::PatternManager(Process* process, QObject* parent) : QObject(parent), process(process) {}

bool PatternManager::AddPattern(const std::string& name, const std::string& module, const std::string& signature,
                                std::int64_t offset, bool relative, std::uint64_t size)
{
    if (!IsValidSignature(signature) || size < 1 || size > 8)
        return false;
    patterns[module].push_back(Pattern(name, module, signature, offset, relative, size));
    modules.insert(module);
    return true;
}

void PatternManager::RegisterPatterns()
{
    ForEachSignature([this](const std::string& name, const std::string& module, const std::string& signature,
                            std::int64_t offset, bool relative, std::uint64_t size) {
        AddPattern(name, module, signature, offset, relative, size);
    });
}
