// The dialogs' controls without a display: ids, kinds, texts, check and
// enabled states, drop-down lists with item data, trackbars and list rows.
// The dialog logic reads and writes only this model, as it would send control
// messages on Windows; a view (GTK, or none in tests) shows it and reports
// the user's actions back as commands.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Notification codes of WM_COMMAND, with the values the control messages use.
#ifndef BN_CLICKED
#define BN_CLICKED 0
#endif
#ifndef CBN_SELCHANGE
#define CBN_SELCHANGE 1
#endif
#ifndef CBN_SELENDOK
#define CBN_SELENDOK 9
#endif
#ifndef CB_ERR
#define CB_ERR (-1)
#endif

enum class EControlKind {
    PushButton,
    DefPushButton,
    CheckBox,
    Static,
    GroupBox,
    DropDownList,
    Trackbar,
    ListView,
};

struct CControl {
    int id = -1;
    EControlKind kind = EControlKind::Static;
    std::string text;  // UTF-8
    // Position and size in dialog units, as the template gives them.
    int x = 0, y = 0, cx = 0, cy = 0;
    bool enabled = true;
    bool checked = false;
    // Drop-down list: entries with their item data, and the selection.
    std::vector<std::pair<std::string, intptr_t>> items;
    int curSel = CB_ERR;
    // Trackbar.
    int rangeMin = 0, rangeMax = 100, pos = 0;
    // List view: one text per row and its selection.
    std::vector<std::string> rows;
    std::vector<bool> selected;
};

CControl MakeControl(int id, EControlKind kind, const char* text, int x, int y, int cx, int cy);

class CDialogModel {
public:
    // Told after every change of a control (index into GetControls) or of the
    // caption (index -1), so a view can follow the model.
    class IView {
    public:
        virtual ~IView() = default;
        virtual void OnControlChanged(int index) = 0;
        // The dialog's message box; returns when the user has closed it.
        virtual void ShowMessage(const std::string& text, const std::string& caption) = 0;
    };

    CDialogModel(int templateId, std::string caption, std::vector<CControl> controls);

    int GetTemplateId() const { return m_TemplateId; }
    const std::string& GetCaption() const { return m_Caption; }
    void SetCaption(const std::string& caption);
    const std::vector<CControl>& GetControls() const { return m_Controls; }
    // The first control with that id; null when there is none.
    const CControl* Find(int id) const;
    int IndexOf(int id) const;
    void SetView(IView* view) { m_pView = view; }

    // Text and state of any control (GetWindowText/SetWindowText, EnableWindow).
    std::string GetText(int id) const;
    void SetText(int id, const std::string& text);
    void SetTextAt(int index, const std::string& text);
    bool IsEnabled(int id) const;
    void Enable(int id, bool enabled);

    // Check boxes (BM_GETCHECK/BM_SETCHECK): any nonzero state checks.
    int GetCheck(int id) const;
    void SetCheck(int id, int state);

    // Drop-down lists (CB_*): AddString returns the new entry's index.
    void ResetContent(int id);
    int AddString(int id, const std::string& text);
    void SetItemData(int id, int index, intptr_t data);
    // CB_ERR for an index out of range.
    intptr_t GetItemData(int id, int index) const;
    void SetCurSel(int id, int index);
    int GetCurSel(int id) const;
    int GetCount(int id) const;

    // Trackbars (TBM_*): the position is kept within the range.
    void SetRange(int id, int low, int high);
    void SetPos(int id, int pos);
    int GetPos(int id) const;

    // List views: rows with a selection flag each.
    void InsertRow(int id, int index, const std::string& text);
    void DeleteRow(int id, int index);
    int GetRowCount(int id) const;
    bool IsRowSelected(int id, int index) const;
    void SetRowSelected(int id, int index, bool selected);
    int GetSelectedCount(int id) const;

    void ShowMessage(const std::string& text, const std::string& caption);
    // Messages shown, for tests and for a run without a view.
    const std::vector<std::string>& GetShownMessages() const { return m_ShownMessages; }

    // EndDialog: the modal run ends with this result.
    void EndDialog(int result);
    bool HasEnded() const { return m_bEnded; }
    int GetResult() const { return m_Result; }

private:
    CControl* Get(int id);
    void Changed(int index);

    int m_TemplateId;
    std::string m_Caption;
    std::vector<CControl> m_Controls;
    IView* m_pView = nullptr;
    std::vector<std::string> m_ShownMessages;
    bool m_bEnded = false;
    int m_Result = 0;
};
