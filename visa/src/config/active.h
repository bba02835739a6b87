// The configuration in force: read at the first viOpenDefaultRM, with its sim boards brought
// up.  A bad file is not half-used: nothing is in force, and every
// viOpenDefaultRM fails until the file is right.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "config/configuration.h"
#include "visasim/control.h"

namespace visasim::detail {

struct ActiveConfiguration {
  Configuration config;
  std::map<ViUInt16, ViUInt16> controllerPrimary;  // sim boards: where the controller sits
};

// The configuration in force, reading it first if none is; null when it cannot be had,
// after one line on standard error ("telmorvisa: FILE:LINE:COLUMN: problem").
std::shared_ptr<const ActiveConfiguration> activeConfiguration();

// The configuration in force, if any, without reading one.
std::shared_ptr<const ActiveConfiguration> currentConfiguration();

// The last problem met reading the configuration ("" when none).
std::string configurationProblem();

// Forgets the configuration in force and leaves none: from then on only what the test
// control attaches is on the bus, until configure() or configureText().
void dropConfiguration();

// Reads the configuration from the files (no text) or from TOML text and puts it in force.
ViStatus configureFrom(const std::optional<std::string>& text);

}  // namespace visasim::detail
