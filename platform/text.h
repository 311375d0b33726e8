// UTF-8 for the places that hand text to something outside Qt: X11 titles and keysyms, the fake's
// transcript, the game double's event lines.
#pragma once

#include <string>

namespace platform {

void appendUtf8(std::string& out, char32_t c);
// Pairs surrogates; a lone one becomes U+FFFD, so the result is always valid UTF-8.
std::string toUtf8(const std::u16string& text);
// Strict: false for anything that is not well-formed UTF-8 (overlong forms, surrogates, values
// above U+10FFFF, cut sequences), and `out` is then left as it was.
bool fromUtf8(const std::string& text, std::u16string& out);

} // namespace platform
