// The editor's name filter: dot-separated words that select branches and
// leaves by the upper-case form of their names.
#pragma once

#include <Engine/TuningControl.h>

#include <string>
#include <vector>

class TuningControl::CVisibleFilter {
public:
    explicit CVisibleFilter(CBranch* root) : m_Root(root) {}

    // Re-reads the words from the text, filters the tree and tidies the text.
    void Apply();
    void SetText(const std::string& text);
    void AppendChar(char c);
    // Removes the last character; false when the text was empty.
    bool Backspace();
    void Clear();
    const std::string& GetText() const { return m_Text; }
    const std::vector<std::string>& GetWords() const { return m_Words; }

private:
    CBranch* m_Root;
    std::vector<std::string> m_Words;
    std::string m_Text;
};
