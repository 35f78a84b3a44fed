/*
 * Keeps a dialog's controls as plain data addressed by control id, with Win32-style calls for
 * text, checks, combo items, slider range and position, and list rows. Each lookup scans the
 * controls linearly through IndexOf, and Find or Get hand out pointers into m_Controls. Most
 * changes that a view can show call Changed with the control's index, and caption changes and
 * EndDialog pass -1. Changed forwards to m_pView only when one is attached. Missing ids and
 * out-of-range indices are ignored, and reads return CB_ERR, 0 or empty.
 */
#include "ControlModel.h"

#include <algorithm>

#include "Engine/Log.h"

CControl MakeControl(int id, EControlKind kind, const char* text, int x, int y, int cx, int cy)
{
    CControl c;
    c.id = id;
    c.kind = kind;
    c.text = text;
    c.x = x;
    c.y = y;
    c.cx = cx;
    c.cy = cy;
    return c;
}

CDialogModel::CDialogModel(int templateId, std::string caption, std::vector<CControl> controls)
    : m_TemplateId(templateId), m_Caption(std::move(caption)), m_Controls(std::move(controls))
{
    // std::clamp requires each control's rangeMin not to exceed its rangeMax.
    for (CControl& c : m_Controls)
        c.pos = std::clamp(c.pos, c.rangeMin, c.rangeMax);
}

void CDialogModel::SetCaption(const std::string& caption)
{
    m_Caption = caption;
    Changed(-1);
}

int CDialogModel::IndexOf(int id) const
{
    // When ids repeat, the first control wins. An unknown id gives -1, which every caller treats
    // as absent.
    for (size_t i = 0; i < m_Controls.size(); ++i)
        if (m_Controls[i].id == id)
            return static_cast<int>(i);
    return -1;
}

const CControl* CDialogModel::Find(int id) const
{
    int i = IndexOf(id);
    return i < 0 ? nullptr : &m_Controls[i];
}

CControl* CDialogModel::Get(int id)
{
    int i = IndexOf(id);
    return i < 0 ? nullptr : &m_Controls[i];
}

void CDialogModel::Changed(int index)
{
    if (m_pView)
        m_pView->OnControlChanged(index);
}

std::string CDialogModel::GetText(int id) const
{
    const CControl* c = Find(id);
    return c ? c->text : std::string();
}

void CDialogModel::SetText(int id, const std::string& text)
{
    // An unknown id gives -1, which SetTextAt ignores.
    SetTextAt(IndexOf(id), text);
}

void CDialogModel::SetTextAt(int index, const std::string& text)
{
    if (index < 0 || index >= static_cast<int>(m_Controls.size()))
        return;
    m_Controls[index].text = text;
    Changed(index);
}

bool CDialogModel::IsEnabled(int id) const
{
    const CControl* c = Find(id);
    return c && c->enabled;
}

void CDialogModel::Enable(int id, bool enabled)
{
    if (CControl* c = Get(id)) {
        c->enabled = enabled;
        // The view is notified even when the enabled state does not change.
        Changed(IndexOf(id));
    }
}

int CDialogModel::GetCheck(int id) const
{
    const CControl* c = Find(id);
    return c && c->checked ? 1 : 0;
}

void CDialogModel::SetCheck(int id, int state)
{
    if (CControl* c = Get(id)) {
        c->checked = state != 0;
        Changed(IndexOf(id));
    }
}

void CDialogModel::ResetContent(int id)
{
    if (CControl* c = Get(id)) {
        c->items.clear();
        // A selection of CB_ERR means that no item is selected.
        c->curSel = CB_ERR;
        Changed(IndexOf(id));
    }
}

int CDialogModel::AddString(int id, const std::string& text)
{
    CControl* c = Get(id);
    if (!c)
        return CB_ERR;
    // A new item's data starts at 0. The return is its index, so the third item added returns 2.
    c->items.emplace_back(text, 0);
    Changed(IndexOf(id));
    return static_cast<int>(c->items.size()) - 1;
}

void CDialogModel::SetItemData(int id, int index, intptr_t data)
{
    CControl* c = Get(id);
    // Item data changes do not notify the view, and an out-of-range index is ignored.
    if (c && index >= 0 && index < static_cast<int>(c->items.size()))
        c->items[index].second = data;
}

intptr_t CDialogModel::GetItemData(int id, int index) const
{
    const CControl* c = Find(id);
    if (!c || index < 0 || index >= static_cast<int>(c->items.size()))
        return CB_ERR;
    return c->items[index].second;
}

void CDialogModel::SetCurSel(int id, int index)
{
    if (CControl* c = Get(id)) {
        // An index outside the items clears the selection to CB_ERR instead of keeping the old
        // one.
        c->curSel = (index >= 0 && index < static_cast<int>(c->items.size())) ? index : CB_ERR;
        Changed(IndexOf(id));
    }
}

int CDialogModel::GetCurSel(int id) const
{
    const CControl* c = Find(id);
    return c ? c->curSel : CB_ERR;
}

int CDialogModel::GetCount(int id) const
{
    const CControl* c = Find(id);
    return c ? static_cast<int>(c->items.size()) : 0;
}

void CDialogModel::SetRange(int id, int low, int high)
{
    if (CControl* c = Get(id)) {
        c->rangeMin = low;
        // A high below low collapses the range to low. SetRange(id, 10, 5) gives 10..10 and moves
        // pos to 10.
        c->rangeMax = std::max(low, high);
        c->pos = std::clamp(c->pos, c->rangeMin, c->rangeMax);
        Changed(IndexOf(id));
    }
}

void CDialogModel::SetPos(int id, int pos)
{
    if (CControl* c = Get(id)) {
        c->pos = std::clamp(pos, c->rangeMin, c->rangeMax);
        Changed(IndexOf(id));
    }
}

int CDialogModel::GetPos(int id) const
{
    const CControl* c = Find(id);
    return c ? c->pos : 0;
}

void CDialogModel::InsertRow(int id, int index, const std::string& text)
{
    CControl* c = Get(id);
    if (!c)
        return;
    // The index is clamped so that inserts stay in bounds: 99 on three rows appends at 3. rows and
    // selected grow together and keep the same length.
    index = std::clamp(index, 0, static_cast<int>(c->rows.size()));
    c->rows.insert(c->rows.begin() + index, text);
    c->selected.insert(c->selected.begin() + index, false);
    Changed(IndexOf(id));
}

void CDialogModel::DeleteRow(int id, int index)
{
    CControl* c = Get(id);
    if (!c || index < 0 || index >= static_cast<int>(c->rows.size()))
        return;
    c->rows.erase(c->rows.begin() + index);
    c->selected.erase(c->selected.begin() + index);
    Changed(IndexOf(id));
}

int CDialogModel::GetRowCount(int id) const
{
    const CControl* c = Find(id);
    return c ? static_cast<int>(c->rows.size()) : 0;
}

bool CDialogModel::IsRowSelected(int id, int index) const
{
    const CControl* c = Find(id);
    return c && index >= 0 && index < static_cast<int>(c->selected.size()) && c->selected[index];
}

void CDialogModel::SetRowSelected(int id, int index, bool selected)
{
    CControl* c = Get(id);
    // Row selection changes do not notify the view.
    if (c && index >= 0 && index < static_cast<int>(c->selected.size()))
        c->selected[index] = selected;
}

int CDialogModel::GetSelectedCount(int id) const
{
    const CControl* c = Find(id);
    // Counts the true entries in selected.
    return c ? static_cast<int>(std::count(c->selected.begin(), c->selected.end(), true)) : 0;
}

void CDialogModel::ShowMessage(const std::string& text, const std::string& caption)
{
    LogPrint("%s: %s\n", caption.c_str(), text.c_str());
    // Messages are logged and recorded even when no view is attached.
    m_ShownMessages.push_back(text);
    if (m_pView)
        m_pView->ShowMessage(text, caption);
}

void CDialogModel::EndDialog(int result)
{
    m_bEnded = true;
    m_Result = result;
    // Ending the dialog notifies the view with -1, as for a whole-dialog change.
    Changed(-1);
}
