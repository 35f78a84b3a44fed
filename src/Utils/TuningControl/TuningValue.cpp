// Values and value formats of the tuning tree.
#include <Engine/TuningControl.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>

#include "TuningControl/TuningLog.h"
#include "TuningControl/TuningNumber.h"

using CFormat = TuningControl::CFormat;
using CValue = TuningControl::CValue;

// Integer formats keep a step exponent of at least 0 (a step of at least 1) and a precision of at
// least 0. Bool formats are forced to exponent 0 and precision 0, so one step moves a bool by 1
// before Normalize snaps it. Float formats are left as they are.
void CFormat::NormalizeByType() {
    if (type == TYPE_INT) {
        if (stepExponent < 0) stepExponent = 0;
        if (precision < 0) precision = 0;
    } else if (type == TYPE_BOOL) {
        stepExponent = 0;
        precision = 0;
    }
}

// The step is 10 to the power of stepExponent: exponent -2 gives 0.01, 0 gives 1 and 2 gives 100.
float CFormat::GetStep() const { return std::pow(10.0f, static_cast<float>(stepExponent)); }

namespace {

// Half of 10^precision in single precision: the tolerance of enum matching.
float MatchTolerance(const CFormat& format) {
    // Precision 0 gives a tolerance of 0.5, precision 1 gives 5, and precision -2 gives 0.005.
    return 0.5f * std::pow(10.0f, static_cast<float>(format.precision));
}

// "Not at least the tolerance" rather than "less than": a value that is not a
// number matches, as the stored texts have always been read that way.
bool Matches(float a, float b, float tolerance) { return !(std::fabs(a - b) >= tolerance); }

}  // namespace

CValue::CValue(float value, const CFormat* format, bool enumNamesAllowed)
    : m_Stored(value), m_Current(value), m_Format(format), m_EnumNamesAllowed(enumNamesAllowed) {
    // The enum name is shown from the start only when names are allowed and the initial value lies
    // within tolerance of some entry.
    m_ShowEnumName = enumNamesAllowed && EnumIndex() >= 0;
}

void CValue::Set(float value) {
    m_Current = value;
    Normalize();
}

void CValue::Normalize() {
    // The minimum is applied before the maximum, so when the minimum exceeds the maximum the
    // result is the maximum.
    if (m_Format->hasMinimum) m_Current = std::max(m_Format->minimum, m_Current);
    if (m_Format->hasMaximum) m_Current = std::min(m_Format->maximum, m_Current);
    // After clamping, a bool becomes 1 for any magnitude above 1e-10 and 0 otherwise, so -3
    // becomes 1.
    if (m_Format->type == TYPE_BOOL) m_Current = std::fabs(m_Current) > 1e-10f ? 1.0f : 0.0f;
}

// Writes through this reference skip Normalize, so neither the clamp nor the bool snapping applies
// to them.
float& CValue::GetRef() {
    m_Used = true;
    return m_Current;
}

int CValue::GetInt() const { return TuningNumber::TruncateToInt(m_Current); }

bool CValue::GetBool() const { return std::fabs(m_Current) > 1e-10f; }

// Modified means the value differs from the one given to the constructor, not from the last
// committed value.
bool CValue::IsModified() const { return std::fabs(m_Stored - m_Current) > FLT_EPSILON; }

// This uses a strict less-than, unlike Matches, so a NaN never counts as equal here.
bool CValue::IsEqual(float value) const { return std::fabs(m_Current - value) < MatchTolerance(*m_Format); }

// The first entry within tolerance wins. With precision 0, a current value of 2.3 and entries 2
// then 3, entry 2 matches (0.3 < 0.5) and index 0 is returned.
int CValue::EnumIndex() const {
    const float tolerance = MatchTolerance(*m_Format);
    const auto& items = m_Format->enumItems;
    for (size_t i = 0; i < items.size(); ++i) {
        if (Matches(items[i].value, m_Current, tolerance)) return static_cast<int>(i);
    }
    return -1;
}

std::string CValue::GetPlainText() const { return TuningNumber::Format10(m_Current); }

std::string CValue::ValueToText() const {
    // Text still being typed is shown as it stands until CommitText parses it.
    if (!m_EditText.empty()) return m_EditText;
    if (m_ShowEnumName) {
        int index = EnumIndex();
        return index >= 0 ? m_Format->enumItems[static_cast<size_t>(index)].name : "--Undefined--";
    }
    switch (m_Format->type) {
        case TYPE_FLOAT:
            return TuningNumber::Format10(m_Current);
        case TYPE_INT: {
            char text[32];
            std::snprintf(text, sizeof(text), "%i", GetInt());
            return text;
        }
        case TYPE_BOOL:
            return GetBool() ? "true" : "false";
        default:
            TuningLog::Print("Error in %s, line %u\n", "src\\Utils\\TuningControl", 501u);
            return std::string();
    }
}

bool CValue::SetShowEnumName(bool show) {
    // Turning names on with no enum items leaves them off, and the return value reports that.
    m_ShowEnumName = show && !m_Format->enumItems.empty();
    return m_ShowEnumName;
}

void CValue::AppendChar(char c) { m_EditText += c; }

// Text without a leading number is dropped and the value is left unchanged. In every case editing
// ends and enum names are switched off.
void CValue::CommitText() {
    if (m_EditText.empty()) return;
    double number = 0.0;
    if (TuningNumber::ParseLeadingNumber(m_EditText, number)) Set(TuningNumber::ToFloat(number));
    m_EditText.clear();
    m_ShowEnumName = false;
}

void CValue::Step(int delta) {
    const auto& items = m_Format->enumItems;
    if (m_ShowEnumName && !items.empty()) {
        const long long count = static_cast<long long>(items.size());
        // The index wraps around. With 3 entries, index 0 and delta -1, the remainder is -1 and
        // adding 3 gives entry 2. With no matching entry, EnumIndex gives -1, and delta +1 lands
        // on entry 0.
        long long index = (static_cast<long long>(EnumIndex()) + delta) % count;
        if (index < 0) index += count;
        m_Current = items[static_cast<size_t>(index)].value;
    } else {
        // With exponent -1 and a delta of 3, this adds 0.3 before Normalize clamps the result.
        m_Current += static_cast<float>(delta) * m_Format->GetStep();
    }
    Normalize();
}
