#include "TuningControl/TuningNumber.h"

#include <boost/spirit/include/classic_actions.hpp>
#include <boost/spirit/include/classic_core.hpp>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <vector>

namespace TuningNumber {

bool ParseLeadingNumber(const std::string& text, double& number) {
    namespace sc = boost::spirit::classic;
    const char* first = text.data();
    const char* last = first + text.size();
    double value = 0.0;
    sc::parse_info<const char*> info = sc::parse(first, last, sc::real_p[sc::assign_a(value)]);
    if (!info.hit) return false;
    number = value;
    return true;
}

float ToFloat(double number) {
    if (std::isnan(number)) return static_cast<float>(number);
    // Converting a double beyond the float range is undefined; round as the
    // hardware would: from half an ulp above FLT_MAX on, to infinity.
    const double halfway = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
    if (number >= halfway) return INFINITY;
    if (number <= -halfway) return -INFINITY;
    if (number > FLT_MAX) return FLT_MAX;
    if (number < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(number);
}

int TruncateToInt(float value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0f) return INT_MAX;
    if (value <= -2147483648.0f) return INT_MIN;
    return static_cast<int>(value);
}

int StepExponentFromStep(float step) {
    if (!(step >= 1e-10f)) return 0;
    float exponent = std::log10(step);
    // A step beyond the float range (read as infinity) keeps the largest
    // exponent a float step can have.
    if (!(exponent <= 38.0f)) return 38;
    return static_cast<int>(exponent);
}

namespace {
std::string FormatWith(const char* format, float value) {
    // Numbers past the float range are read as infinity; printf would write
    // "inf", which the text grammar does not take back, so an infinity is
    // written as a number that reads back as one.
    if (std::isinf(value)) return value > 0 ? "1e39" : "-1e39";
    char small[64];
    int size = std::snprintf(small, sizeof(small), format, static_cast<double>(value));
    if (size < 0) return std::string();
    if (static_cast<size_t>(size) < sizeof(small)) return std::string(small, static_cast<size_t>(size));
    std::vector<char> big(static_cast<size_t>(size) + 1);
    std::snprintf(big.data(), big.size(), format, static_cast<double>(value));
    return std::string(big.data(), static_cast<size_t>(size));
}
}  // namespace

std::string Format10(float value) { return FormatWith("%.10f", value); }

std::string Format6(float value) { return FormatWith("%f", value); }

}  // namespace TuningNumber
