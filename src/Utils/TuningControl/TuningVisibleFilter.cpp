#include "TuningControl/TuningVisibleFilter.h"

namespace {
bool IsWordChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}
}  // namespace

void TuningControl::CVisibleFilter::Apply() {
    // Zero or more times an optional word followed by "."; a word counts the
    // moment it is read, so a last word without its dot still filters.
    m_Words.clear();
    size_t at = 0;
    while (at < m_Text.size()) {
        size_t end = at;
        while (end < m_Text.size() && IsWordChar(m_Text[end])) ++end;
        if (end > at) m_Words.push_back(m_Text.substr(at, end - at));
        if (end >= m_Text.size() || m_Text[end] != '.') break;
        at = end + 1;
    }

    m_Root->ClearAutoOpen();
    m_Root->Filter(m_Words, 0);

    const bool endsWithDot = !m_Text.empty() && m_Text.back() == '.';
    std::string text;
    for (size_t i = 0; i < m_Words.size(); ++i) {
        if (i > 0) text += '.';
        text += m_Words[i];
    }
    if (endsWithDot) text += '.';
    m_Text = text;
}

void TuningControl::CVisibleFilter::SetText(const std::string& text) {
    m_Text = text;
    Apply();
}

void TuningControl::CVisibleFilter::AppendChar(char c) { m_Text += c; }

bool TuningControl::CVisibleFilter::Backspace() {
    if (m_Text.empty()) return false;
    m_Text.pop_back();
    return true;
}

void TuningControl::CVisibleFilter::Clear() { m_Text.clear(); }
