// The framework folder as the component finds it (the component's own rule, compiled in
// from the same source): set for a build when the user has set none, and described when
// an open fails, since the component itself reports no more than a status.
#pragma once

#include <string>

namespace telmor::cli {

// When VXIPNPPATH is not set, sets it to the vxipnp folder beside the program's bin folder,
// if the interpreter image is there.
void useBuildFramework(const std::string& programFolder);

// What is wrong with the interpreter image the component would download: "" when it is a
// readable file, else one sentence naming the framework folder, where it came from, the
// image path and the problem.
std::string imageProblem();

}  // namespace telmor::cli
