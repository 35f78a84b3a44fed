// Reads one line of tuning text at a time into the tree: the line grammar
// calls the actions below as the parts of a line match.
#pragma once

#include <Engine/TuningControl.h>

#include <string>
#include <vector>

class TuningControl::CStructLoader {
public:
    // Paths deeper than this are refused: the tree is walked recursively, and
    // a line of thousands of dotted names must not exhaust the stack.
    static const size_t kMaxPathParts = 256;

    explicit CStructLoader(CBranch* root) : m_Root(root) {}

    // True when the line was skipped (empty or starting with CR or LF) or
    // matched one line kind; false when it matched none.
    bool ParseLine(const std::string& line, int mode);

    // ---- actions of the grammar ----
    void SetCommented();
    void AddPathPart(const std::string& name);
    void SetVector();
    void AddValue(float value);
    void SetStep(float step);
    void SetMin(float value);
    void SetMax(float value);
    void SetType(const std::string& word);
    void SetPrecision(int precision);
    void SetEnumName(const std::string& name);
    void AddEnumEntry(float value);
    void CommitLeaf();
    void ClearPath();
    void MarkExpanded();
    void SetSelection();
    void ReportTrailingText(const std::string& name, unsigned line, unsigned column);

    const std::vector<std::string>& GetPendingSelection() const { return m_PendingSelection; }
    int GetLoadMode() const { return m_LoadMode; }

private:
    void ResetPending();

    CBranch* m_Root;
    int m_LoadMode = LOAD_HIDE_COMMENTED;
    CFormat m_PendingFormat;
    std::vector<float> m_PendingValues;
    std::vector<std::string> m_PendingPath;
    std::string m_PendingEnumName;
    std::vector<std::string> m_PendingSelection;
};
