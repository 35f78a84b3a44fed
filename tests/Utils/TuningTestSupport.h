// Shared helpers of the tuning tests: a log listener that collects the
// messages of the tuning tree, and small tree builders.
#pragma once

#include <Engine/TuningControl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TuningControl/TuningLog.h"
#include "TuningControl/TuningStructLoader.h"

class TuningLogCapture {
public:
    TuningLogCapture() {
        m_Previous =
            TuningLog::SetListener([this](const std::string& message) { m_Messages.push_back(message); });
    }
    ~TuningLogCapture() { TuningLog::SetListener(m_Previous); }
    const std::vector<std::string>& Messages() const { return m_Messages; }
    void Clear() { m_Messages.clear(); }

private:
    TuningLog::Listener m_Previous;
    std::vector<std::string> m_Messages;
};

inline const char* kNonVectorMessage =
    "Ошибка файла настроек: невекторный параметр содержит более одного значения.\n";

// Reads every leaf that is not hidden, as a running program would: the
// writer then leaves those lines uncommented.
inline void UseVisibleLeaves(TuningControl::CBranch& branch) {
    for (const auto& child : branch.GetBranches()) UseVisibleLeaves(*child.second);
    for (const auto& leaf : branch.GetLeaves()) {
        if (!leaf.second->IsHidden()) leaf.second->GetValueList();
    }
}

// Joins lines with CR LF, as the tuning text is stored.
inline std::string TuningLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}
