#include "Engine/ExitSteps.h"

#include <algorithm>

CExitStepList::~CExitStepList() { Run(); }

void CExitStepList::Register(int row, std::function<void()> step, const char* name) {
    m_Steps.push_back(TStep{row, m_Serial++, std::move(step), name ? name : ""});
}

void CExitStepList::Run() {
    while (!m_Steps.empty()) {
        // Pick the last step in order each time, so that a step that registers
        // another one still sees it run in its place.
        auto last = std::max_element(m_Steps.begin(), m_Steps.end(), [](const TStep& a, const TStep& b) {
            return a.row != b.row ? a.row < b.row : a.serial < b.serial;
        });
        std::function<void()> step = std::move(last->step);
        m_Steps.erase(last);
        if (step) step();
    }
}

CExitStepList& GetExitSteps() {
    // Made by the first registration during static initialisation; destroyed
    // (and so run) after the program entry returns.
    static CExitStepList steps;
    return steps;
}

void RegisterExitStep(int row, std::function<void()> step, const char* name) {
    GetExitSteps().Register(row, std::move(step), name);
}
