// The folder of the running program, where the libraries it opens at run
// time (crypto, report drawing) and its share folder are looked for.
//
// Built into the static core library, so the loaders in the programs and the
// report drawing library, which finds its fonts by it, use one definition.
#pragma once

#include <string>

namespace sigilmark {

// The running program's folder, from the kernel's own link: never from the
// environment or the working directory. Empty when it cannot be read.
std::string programFolder();

}  // namespace sigilmark
