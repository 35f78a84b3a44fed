// Leaves of the tuning tree: a parameter's format and its values.
#include <Engine/TuningControl.h>

#include "TuningControl/TuningNumber.h"

using CLeaf = TuningControl::CLeaf;
using CValue = TuningControl::CValue;
using CFormat = TuningControl::CFormat;
using CRow = TuningControl::CRow;

CLeaf::CLeaf() = default;

// Grows m_Slots to at least count but never shrinks it. m_Count alone says how many values exist,
// so slots past it stay allocated and unused. Each new value points at this leaf's m_Format, which
// every value shares.
void CLeaf::ResizeValues(size_t count) {
    while (m_Slots.size() < count) m_Slots.push_back(std::make_unique<CValue>(0.0f, &m_Format, true));
    m_Count = count;
}

void CLeaf::Set(const CFormat& format, const std::vector<float>& values) {
    m_Format = format;
    m_Format.NormalizeByType();
    // A leaf always has a value: the access operations hand out its first one.
    const size_t count = values.empty() ? 1 : values.size();
    ResizeValues(count);
    for (size_t i = 0; i < count; ++i)
        *m_Slots[i] = CValue(values.empty() ? 0.0f : values[i], &m_Format, true);
}

void CLeaf::SetFormat(const CFormat& format) {
    m_Format = format;
    m_Format.NormalizeByType();
}

// Calls ClearHidden first, as GetFirstValue and GetValueList do; PeekValue reads without it. An
// index out of range gives null.
CValue* CLeaf::GetValue(int index) {
    ClearHidden();
    if (index < 0 || static_cast<size_t>(index) >= m_Count) return nullptr;
    return m_Slots[static_cast<size_t>(index)].get();
}

CValue& CLeaf::GetFirstValue() {
    ClearHidden();
    if (m_Count == 0) ResizeValues(1);
    return *m_Slots[0];
}

const CValue* CLeaf::PeekValue(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= m_Count) return nullptr;
    return m_Slots[static_cast<size_t>(index)].get();
}

float& CLeaf::GetValueRef() { return GetFirstValue().GetRef(); }

std::vector<float> CLeaf::GetValueList() {
    ClearHidden();
    std::vector<float> values;
    values.reserve(m_Count);
    for (size_t i = 0; i < m_Count; ++i) values.push_back(m_Slots[i]->GetRef());
    return values;
}

// A leaf that the current filter leaves out never counts as modified.
bool CLeaf::IsModified() const {
    if (!m_FilterVisible) return false;
    for (size_t i = 0; i < m_Count; ++i) {
        if (m_Slots[i]->IsModified()) return true;
    }
    return false;
}

// One header row, plus one row per value when a vector is expanded. An open vector of 3 values
// takes 4 rows; an invisible leaf takes none.
int CLeaf::GetRowCount() const {
    if (!IsVisible()) return 0;
    return 1 + ((m_Format.vector && IsExpanded()) ? static_cast<int>(m_Count) : 0);
}

CRow CLeaf::GetRow(int row, const std::string& path) {
    CRow result;
    result.node = this;
    // For a vector, row 0 is the header with index -1 and row r is value r - 1. A plain leaf's
    // single row is value 0.
    result.valueIndex = m_Format.vector ? row - 1 : 0;
    result.path = path;
    return result;
}

void CLeaf::ChangeStepExponent(int delta) {
    // Beyond these a float step is zero or infinite; the editor has no use for them.
    long long exponent = static_cast<long long>(m_Format.stepExponent) + delta;
    if (exponent < -45) exponent = -45;
    if (exponent > 38) exponent = 38;
    m_Format.stepExponent = static_cast<int32_t>(exponent);
    m_Format.NormalizeByType();
}

void CLeaf::StepValue(int index, int delta) {
    if (index < 0 || static_cast<size_t>(index) >= m_Count) return;
    m_Slots[static_cast<size_t>(index)]->Step(delta);
}

// Inserts a zero value after index, so -1 inserts at the front; the later values move up one slot
// by copying. With [a, b, c] and index 0, position is 1 and the result is [a, 0, b, c].
void CLeaf::InsertValue(int index) {
    const long long position = static_cast<long long>(index) + 1;
    if (position < 0 || position > static_cast<long long>(m_Count)) return;
    const size_t at = static_cast<size_t>(position);
    ResizeValues(m_Count + 1);
    for (size_t i = m_Count - 1; i > at; --i) *m_Slots[i] = *m_Slots[i - 1];
    *m_Slots[at] = CValue(0.0f, &m_Format, true);
}

void CLeaf::RemoveValue(int index) {
    // At least one value is kept. Later values move down by copying, so removing index 0 from [a,
    // b, c] gives [b, c].
    if (m_Count < 2 || index < 0 || static_cast<size_t>(index) >= m_Count) return;
    for (size_t i = static_cast<size_t>(index); i + 1 < m_Count; ++i) *m_Slots[i] = *m_Slots[i + 1];
    // The last slot stays allocated: a reference into it must not dangle.
    --m_Count;
}

void CLeaf::WriteValues(std::string& out, const std::string& path) const {
    const CValue* first = PeekValue(0);
    // Writes one line in the form the loader reads back. It starts with # when the leaf is hidden
    // or its first value is unused, then the path, with [] for vectors. Values follow, split by ';
    // ', then the step when its exponent is not 0. Bounds come next, with an empty side left blank
    // as in <0, >, then the type or a float precision other than -5, then the enum items.
    if (m_Format.hidden || first == nullptr || !first->IsUsed()) out += '#';
    out += path;
    if (m_Format.vector) out += "[]";
    for (size_t i = 0; i < m_Count; ++i) {
        out += i == 0 ? " " : "; ";
        out += TuningNumber::Format10(m_Slots[i]->GetValue());
    }
    if (m_Format.stepExponent != 0) {
        out += ' ';
        out += TuningNumber::Format10(m_Format.GetStep());
    }
    if (m_Format.hasMinimum || m_Format.hasMaximum) {
        out += " <";
        if (m_Format.hasMinimum) out += TuningNumber::Format10(m_Format.minimum);
        out += ", ";
        if (m_Format.hasMaximum) out += TuningNumber::Format10(m_Format.maximum);
        out += '>';
    }
    if (m_Format.type == TuningControl::TYPE_FLOAT && m_Format.precision != -5)
        out += " (" + std::to_string(m_Format.precision) + ")";
    else if (m_Format.type == TuningControl::TYPE_INT)
        out += " (int)";
    else if (m_Format.type == TuningControl::TYPE_BOOL)
        out += " (bool)";
    for (const auto& item : m_Format.enumItems)
        out += " {" + item.name + " = " + TuningNumber::Format6(item.value) + "}";
    out += "\r\n";
}

void CLeaf::WriteState(std::string& out, const std::string& path) const {
    // Expanded vectors are written as a % line so that the expansion returns on load.
    if (m_Format.vector && m_Expanded) out += "%" + path + "[] \r\n";
}
