#pragma once

#include "addressmap.h"
#include "pattern.h"

#include <QObject>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class Process;

typedef std::set<std::string> ModuleSet;

// Holds the signature table grouped by module and searches the game's modules for it.
class PatternManager : public QObject
{
    Q_OBJECT

public:
    explicit PatternManager(Process* process, QObject* parent = nullptr);

    // Refuses (and returns false for) a malformed signature text or a value size outside 1..8,
    // so that no scan can read past the text or the image.
    bool AddPattern(const std::string& name, const std::string& module, const std::string& signature,
                    std::int64_t offset, bool relative, std::uint64_t size);
    void RegisterPatterns();

    const std::map<std::string, std::vector<Pattern>>& Patterns() const { return patterns; }
    const ModuleSet& Modules() const { return modules; }

private:
    ModuleSet modules;
    Process* process;
    std::map<std::string, std::vector<Pattern>> patterns;
};
