#pragma once
// Text folding for the fake service's matching: lower case, with the accents of Latin-1
// letters taken off, enough for the seed texts to match as the service's own search would.
#include <string>
#include <string_view>

namespace TalvoFake {

std::string Fold(std::string_view text);

}  // namespace TalvoFake
