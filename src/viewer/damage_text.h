// What the screens and the verifier say about damaged media, and the name
// under which its authentic part is saved.
//
// One sentence per damaged range, at most three, then "and N more.":
//   "Damaged: 37.7–41.9 MB of 212.4 MB (about 0:42 to 0:47 of 3:58); 90 % of
//    the media is authentic."
// Sizes are decimal (1 MB = 1,000,000 bytes) in the unit that suits the whole
// media; times are rounded outwards (start down, end up), since a range
// covers whole samples. Where a time cannot be known, the sentence says so.
// The authentic share is rounded down: damaged media never reads as 100 %.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/export/media_damage.h"

namespace sigilmark::viewer {

namespace damage_text {
inline constexpr std::string_view kOneBlock =
    "This package seals its media as one block, so the damage cannot be located.";
inline constexpr std::size_t kShownRanges = 3;
}  // namespace damage_text

// The sentences for `damage` of media of type `mime`: the version 1 sentence
// alone, or one per range (at most kShownRanges, then "and N more.").
std::vector<std::string> damageSentences(const package::MediaDamage& damage, std::string_view mime);

// The damaged ranges as fractions (start, end) of the media's length, in
// order, as a bar draws them: none for media sealed as one block or of no
// length.
std::vector<std::pair<double, double>> damageSpans(const package::MediaDamage& damage);

// The sentence for one range.
std::string damageRangeSentence(const package::MediaDamage& damage,
                                const package::DamageRange& range, std::string_view mime);

// "<stem>.authentic-0-to-36-of-512<ext>": the path a saved authentic part
// goes to, for the path `chosen`. The numbers count media chunks from 0: the
// part holds chunks 0 to 35 (36 of them, the ones before the first damage)
// of 512. The marker goes before the extension of `chosen` (or at its end
// when it has none), unless the file name already carries this very marker.
std::string authenticPartPath(const std::string& chosen, const package::MediaDamage& damage);

// The file name a save dialog suggests for the authentic part: the package's
// file name without ".dvnproof", the marker, the media's extension.
std::string suggestedAuthenticPartName(std::string_view packagePath, std::string_view mime,
                                       const package::MediaDamage& damage);

}  // namespace sigilmark::viewer
