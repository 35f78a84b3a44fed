// Number syntax and number texts shared by the tuning text reader, the writer
// and the editor.
#pragma once

#include <string>

namespace TuningNumber {

// Reads a number of the tuning text syntax at the very start of text (no
// white space skipped). False when none can be read there.
bool ParseLeadingNumber(const std::string& text, double& number);

// To the nearest float. Values beyond the float range become infinite.
float ToFloat(double number);

// Truncates toward zero; out of range values saturate, NaN gives 0.
int TruncateToInt(float value);

// The step exponent of a step: truncated log10, 0 below 1e-10.
int StepExponentFromStep(float step);

// "%.10f" and "%f" of the value widened to double.
std::string Format10(float value);
std::string Format6(float value);

}  // namespace TuningNumber
