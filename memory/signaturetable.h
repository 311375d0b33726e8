#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The built-in signature table: 31 entries, visited in registration order. The texts are held
// scrambled; they exist in plain form only for the duration of the callback.
using SignatureVisitor = std::function<void(const std::string& name, const std::string& module,
                                            const std::string& signature, std::int64_t offset, bool relative,
                                            std::uint64_t size)>;
void ForEachSignature(const SignatureVisitor& visit);

constexpr int SignatureCount = 31;
