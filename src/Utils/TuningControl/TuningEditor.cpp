// The on-screen editor's state and key handling: a cursor over the rows of
// the visible tree, value stepping and typing, vector growth, hiding and the
// name filter.
#include <Engine/TuningControl.h>
#include <windows.h>

#include "TuningControl/TuningVisibleFilter.h"

namespace {

// Windows virtual-key codes. Letter and digit keys are matched by their ASCII codes instead,
// because their virtual keys equal the uppercase letter and digit codes.
const int kKeyBackspace = VK_BACK;
const int kKeyTab = VK_TAB;
const int kKeyEnter = VK_RETURN;
const int kKeyDelete = VK_DELETE;
const int kKeyF5 = VK_F5;
// VK_F5 + 1 is the code of VK_F6.
const int kKeyF6 = VK_F5 + 1;
const int kKeyNumpadPlus = VK_ADD;
const int kKeyNumpadMinus = VK_SUBTRACT;
const int kKeyMinus = VK_OEM_MINUS;
const int kKeyPeriod = VK_OEM_PERIOD;

bool IsAsciiLetterOrDigit(int code) {
    return (code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z');
}

// The root row has the empty path, which names no node to go back to.
std::vector<std::string> PathParts(const std::string& path) {
    return path.empty() ? std::vector<std::string>() : TuningControl::SplitPath(path);
}

}  // namespace

// Moves the cursor by delta rows, clamped to the visible rows, and makes the row under it the
// selection. The old selection is cleared, the new node is marked, and a leaf is also told which
// value is selected. The sum is taken in long long so that a large delta cannot overflow. With 10
// rows, cursor 9 and delta 1, row 10 is clamped back to 9. With no rows, rows - 1 is -1 and the
// second clamp gives 0.
void TuningControl::MoveCursor(int delta) {
    m_Root.ClearSelection();
    const int rows = m_Root.GetRowCount();
    long long row = static_cast<long long>(m_CursorRow) + delta;
    if (row > rows - 1) row = rows - 1;
    if (row < 0) row = 0;
    m_CursorRow = static_cast<int>(row);

    CRow selected = m_Root.GetRow(m_CursorRow, std::string());
    if (selected.node == nullptr) {
        // Cannot happen with the cursor inside the rows; keep the root then.
        selected.node = &m_Root;
        selected.valueIndex = -1;
        selected.path.clear();
    }
    m_SelectedNode = selected.node;
    m_SelectedValueIndex = selected.valueIndex;
    m_SelectedPath = selected.path;
    m_SelectedNode->SetSelected(true);
    if (m_SelectedNode->IsLeaf()) static_cast<CLeaf*>(m_SelectedNode)->SetSelectedValue(m_SelectedValueIndex);
}

// Expands the nodes along parts so that the target row exists, then puts the cursor on that row. A
// negative row number becomes 0. Empty parts leave the cursor where it is, and MoveCursor(0) then
// only reclamps it and reselects.
void TuningControl::SelectPath(const std::vector<std::string>& parts, int valueIndex) {
    if (!parts.empty()) {
        m_Root.ExpandPath(parts, parts.size() - 1);
        long long row = m_Root.GetRowOfPath(parts, 0, valueIndex);
        if (row < 0) row = 0;
        if (row > INT32_MAX) row = INT32_MAX;
        m_CursorRow = static_cast<int>(row);
    }
    MoveCursor(0);
}

// The cursor goes back to the first row because expanding or collapsing every node moves the rows
// under it.
void TuningControl::ExpandAll(bool expanded) {
    m_Root.SetExpandedRecursive(expanded);
    m_CursorRow = 0;
    MoveCursor(0);
}

// Calls ClearHidden on the leaf, then reports the leaf's first value under the selected path,
// whichever value of a vector was edited.
void TuningControl::SendChangeNotice(CLeaf& leaf) {
    leaf.ClearHidden();
    NotifyValueChanged(leaf.GetFirstValue().GetValue(), m_SelectedPath);
}

void TuningControl::OnKey(int virtualKey) {
    // Reads the modifier state at the time of the call; the high bit is set while the key is held
    // down.
    const bool shift = (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0;
    const bool control = (GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0;
    OnKey(virtualKey, shift, control);
}

void TuningControl::OnKey(int key, bool shiftDown, bool controlDown) {
    // While Tuning.EnableDraw is 0, only X is handled, because X is the key that turns it back on.
    if (GetValueRef("Tuning.EnableDraw") == 0.0f && key != 'X') return;
    // Before the first cursor move there is no selection, so this selects the row under the
    // cursor.
    if (m_SelectedNode == nullptr) MoveCursor(0);

    CLeaf* leaf = m_SelectedNode->IsLeaf() ? static_cast<CLeaf*>(m_SelectedNode) : nullptr;
    const int index = m_SelectedValueIndex;
    // A value row is a leaf row with an index of 0 or more. The header row of a vector has -1 (see
    // CLeaf::GetRow).
    const bool valueRow = leaf != nullptr && index >= 0;

    // Control with a letter, digit, period or minus key types into the name filter, and minus
    // gives '_'. The filter is reapplied and the cursor reclamped, since the visible rows change.
    // Any other key with Control does nothing.
    if (controlDown) {
        char c = 0;
        if (IsAsciiLetterOrDigit(key))
            c = static_cast<char>(key);
        else if (key == kKeyPeriod)
            c = '.';
        else if (key == kKeyMinus)
            c = '_';
        if (c != 0) {
            m_Filter->AppendChar(c);
            m_Filter->Apply();
            MoveCursor(0);
        }
        return;
    }

    // With Shift only Delete acts. It removes the selected value of a vector (RemoveValue keeps at
    // least one value), or otherwise hides the whole selected node, and then reclamps the cursor
    // over the remaining rows.
    if (shiftDown) {
        if (key != kKeyDelete) return;
        if (valueRow && leaf->IsVector()) {
            leaf->RemoveValue(index);
            SendChangeNotice(*leaf);
        } else {
            m_SelectedNode->Hide();
        }
        MoveCursor(0);
        return;
    }

    // 8 is VK_BACK and 190 is VK_OEM_PERIOD, the lowest and highest codes handled below.
    if (key < 8 || key > 190) return;

    switch (key) {
        case 'Q':
            MoveCursor(-1);
            break;
        case 'A':
            MoveCursor(1);
            break;
        case kKeyTab:
            // Only branches and the header row of a vector leaf open or close; a plain leaf always
            // has exactly one row.
            if (leaf == nullptr || (leaf->IsVector() && index == -1)) {
                m_SelectedNode->SetExpanded(!m_SelectedNode->IsExpanded());
                MoveCursor(0);
            }
            break;
        case kKeyF5:
            ExpandAll(true);
            break;
        case kKeyF6:
            ExpandAll(false);
            break;
        case 'W':
        case 'S':
            if (valueRow) {
                leaf->StepValue(index, key == 'W' ? 1 : -1);
                SendChangeNotice(*leaf);
            }
            break;
        case 'E':
        case 'D':
            // Shifts the leaf's step exponent by one on any row of the leaf, header included;
            // ChangeStepExponent clamps it to -45..38.
            if (leaf != nullptr) leaf->ChangeStepExponent(key == 'E' ? 1 : -1);
            break;
        case 'N':
            if (valueRow) {
                if (CValue* value = leaf->GetValue(index)) {
                    if (value->GetShowEnumName())
                        value->SetShowEnumName(false);
                    else
                        value->SetShowEnumName(true);
                }
                SendChangeNotice(*leaf);
            }
            break;
        case kKeyMinus:
        case kKeyNumpadMinus:
        case kKeyPeriod:
            // Minus and period are typed into the selected value's text. Digits are typed in the
            // default branch, and Enter commits the text.
            if (valueRow) {
                if (CValue* value = leaf->GetValue(index)) value->AppendChar(key == kKeyPeriod ? '.' : '-');
            }
            break;
        case kKeyEnter:
            if (valueRow) {
                leaf->ClearHidden();
                if (CValue* value = leaf->GetValue(index)) value->CommitText();
                SendChangeNotice(*leaf);
            }
            break;
        case kKeyNumpadPlus:
            // Inserts a zero after the selected value, or at the front from the header row (index
            // -1 gives position 0). The cursor then moves down one row onto the new value. On
            // value 2 of [a, b, c] the result is [a, b, c, 0].
            if (leaf != nullptr && leaf->IsVector() && leaf->IsExpanded()) {
                leaf->InsertValue(index);
                SendChangeNotice(*leaf);
                MoveCursor(1);
            }
            break;
        case kKeyBackspace:
            // The filter is reapplied only when a character was actually removed. The selection is
            // then looked up again by path because the filtered rows have moved.
            if (m_Filter->Backspace()) m_Filter->Apply();
            SelectPath(PathParts(m_SelectedPath), m_SelectedValueIndex);
            break;
        case kKeyDelete:
            m_Filter->Clear();
            m_Filter->Apply();
            SelectPath(PathParts(m_SelectedPath), m_SelectedValueIndex);
            break;
        case 'I':
            m_Details = !m_Details;
            break;
        // X and Z toggle their flag between 0 and 1; only X sends a change notice.
        case 'X': {
            float& enableDraw = GetValueRef("Tuning.EnableDraw");
            enableDraw = enableDraw == 0.0f ? 1.0f : 0.0f;
            NotifyValueChanged(enableDraw, "Tuning.EnableDraw");
            break;
        }
        case 'Z': {
            float& enableBackground = GetValueRef("Tuning.EnableBackground");
            enableBackground = enableBackground == 0.0f ? 1.0f : 0.0f;
            break;
        }
        default:
            if (key >= '0' && key <= '9' && valueRow) {
                if (CValue* value = leaf->GetValue(index)) value->AppendChar(static_cast<char>(key));
            }
            break;
    }
}

// Reads display settings from tuning values under prefix. With prefix Tuning, the filter colour
// comes from Tuning.Colors.Filter.r, .g and .b, and alpha is always 1. The font scale is read with
// 1.0 given as its default. The tab shift and the row count are integers taken from their leaves'
// first values.
TuningControl::CDrawSettings TuningControl::BuildDrawSettings(const std::string& prefix) {
    CDrawSettings settings;
    auto color = [this, &prefix](const char* name, float* rgba) {
        const std::string base = prefix + ".Colors." + name + ".";
        rgba[0] = GetValueRef(base + "r");
        rgba[1] = GetValueRef(base + "g");
        rgba[2] = GetValueRef(base + "b");
        rgba[3] = 1.0f;
    };
    color("ActiveAdd", settings.activeColor);
    color("Branches", settings.branchColor);
    color("Leaves", settings.leafColor);
    color("Values", settings.valueColor);
    color("Details", settings.detailsColor);
    color("BackgroundColor", settings.backgroundColor);
    color("Filter", settings.filterColor);
    color("Path", settings.pathColor);
    settings.backgroundOn = GetValueRef(prefix + ".EnableBackground") != 0.0f;
    settings.backgroundMarginX = GetValueRef(prefix + ".BackgroundDispl.x");
    settings.backgroundMarginY = GetValueRef(prefix + ".BackgroundDispl.y");
    settings.tabShift = GetLeaf(prefix + ".TabShift")->GetFirstValue().GetInt();
    GetLeaf(prefix + ".TabShift")->GetValueRef();
    settings.fontScale = GetValueRefWithDefault(prefix + ".FontScale", 1.0f);
    settings.posX = GetValueRef(prefix + ".Pos.x");
    settings.posY = GetValueRef(prefix + ".Pos.y");
    settings.rowsShown = GetLeaf(prefix + ".ShowedParametersDispl")->GetFirstValue().GetInt();
    GetLeaf(prefix + ".ShowedParametersDispl")->GetValueRef();
    return settings;
}

namespace {
// One draw function serves every TuningControl. While it is null, Draw and DrawHeader draw
// nothing.
TuningControl::DrawFunction g_DrawFunction = nullptr;
}  // namespace

const std::string& TuningControl::GetFilterText() const { return m_Filter->GetText(); }

void TuningControl::SetDrawFunction(DrawFunction function) { g_DrawFunction = function; }

TuningControl::DrawFunction TuningControl::GetDrawFunction() { return g_DrawFunction; }

// Draw and DrawHeader differ only in the last flag passed: false here, true for the header.
void TuningControl::Draw(CachedText& text, const CDrawSettings& settings) {
    if (g_DrawFunction) g_DrawFunction(*this, text, settings, false);
}

void TuningControl::DrawHeader(CachedText& text, const CDrawSettings& settings) {
    if (g_DrawFunction) g_DrawFunction(*this, text, settings, true);
}
