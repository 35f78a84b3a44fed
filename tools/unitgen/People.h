// The villagers, their tools and the water birds of the valley, built as
// scene files: "units.SSS" (eighteen skinned people, their tools and the
// marker points their scripts walk between) and "swans&ducks.SSS".
#pragma once

#include <string>

namespace unitgen {

// Writes both files into the folder; false with a message on failure.
bool WriteUnits(const std::string& folder, std::string* error);

}  // namespace unitgen
