// The folder of the running program, where the report library and the
// program's share folder are looked for.
//
// Built into the static report library, whose loader needs it, and from
// there linked into the report drawing library too, which finds its fonts by
// it: one definition serves both.
#pragma once

#include <string>

namespace sigilmark::report {

// The running program's folder, from the kernel's own link: never from the
// environment or the working directory. Empty when it cannot be read.
std::string programFolder();

}  // namespace sigilmark::report
