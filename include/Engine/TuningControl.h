// The program-wide tree of named, bounded parameters ("Sounds.Woodcut.MinDistance",
// "Tuning.Colors.Path.r"): loaded from the tuning text, read by dotted name,
// observed through change handlers, edited on screen and saved back as text.
// Main thread only; nothing here takes a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Engine/PatternMatch.h"

// The render core's text batch; the editor draws into one (see Draw).
class CachedText;

class TuningControl {
public:
    class CStructLoader;
    class CVisibleFilter;
    class CNode;
    class CBranch;
    class CLeaf;

    enum EType { TYPE_FLOAT = 0, TYPE_INT = 1, TYPE_BOOL = 2 };

    // Load modes: how commented ("#") value lines are taken.
    enum ELoadMode { LOAD_DROP_COMMENTED = 0, LOAD_IGNORE_MARK = 1, LOAD_HIDE_COMMENTED = 2 };

    // The built-in tuning text: resource type "CONTROLFILE", this id.
    static const uint16_t kResourceId = 108;

    struct CEnumItem {
        std::string name;
        float value = 0.0f;
    };

    // A parameter's value format. The defaults are the reset state.
    struct CFormat {
        int32_t stepExponent = 0;  // the editor's step is 10^stepExponent
        int32_t precision = -5;    // enum matching tolerance: half of 10^precision
        float maximum = 0.0f;
        bool hasMaximum = false;
        float minimum = 0.0f;
        bool hasMinimum = false;
        std::vector<CEnumItem> enumItems;
        int32_t type = TYPE_FLOAT;
        bool vector = false;
        bool hidden = false;

        void Reset() { *this = CFormat(); }
        // Integers never step below 1; booleans step by 1 and match exactly.
        void NormalizeByType();
        // 10^stepExponent, computed in single precision.
        float GetStep() const;
    };

    // One value of a leaf: the value as read (stored) and the value in use (current).
    class CValue {
    public:
        CValue(float value, const CFormat* format, bool enumNamesAllowed);

        void Set(float value);
        void Normalize();
        float& GetRef();
        float GetValue() const { return m_Current; }
        float GetStoredValue() const { return m_Stored; }
        int GetInt() const;
        bool GetBool() const;
        bool IsModified() const;
        bool IsEqual(float value) const;
        int EnumIndex() const;
        std::string GetPlainText() const;
        std::string ValueToText() const;
        bool SetShowEnumName(bool show);
        bool GetShowEnumName() const { return m_ShowEnumName; }
        void AppendChar(char c);
        void CommitText();
        const std::string& GetEditText() const { return m_EditText; }
        bool IsUsed() const { return m_Used; }
        void MarkUsed() { m_Used = true; }
        // The editor's W/S keys: one enum item or one step up or down.
        void Step(int delta);

    private:
        friend class CLeaf;
        friend class TuningControl;
        float m_Stored;
        float m_Current;
        bool m_Used = false;
        const CFormat* m_Format;
        bool m_ShowEnumName = false;
        bool m_EnumNamesAllowed;
        std::string m_EditText;
    };

    // A row of the editor's list: the node, the value index (-1 for a branch
    // or the own row of a vector leaf) and the node's dotted path.
    struct CRow {
        CNode* node = nullptr;
        int valueIndex = 0;
        std::string path;
    };

    class CNode {
    public:
        virtual ~CNode() = default;
        virtual bool IsLeaf() const = 0;
        virtual void SetExpanded(bool expanded) { m_Expanded = expanded; }
        virtual bool IsExpanded() const { return m_Expanded; }
        virtual int GetRowCount() const = 0;
        virtual CRow GetRow(int row, const std::string& path) = 0;
        // Append the node's tuning text (value lines, expanded-state lines) to out.
        virtual void WriteValues(std::string& out, const std::string& path) const = 0;
        virtual void WriteState(std::string& out, const std::string& path) const = 0;
        virtual bool IsHidden() const = 0;
        virtual bool IsVisible() const = 0;
        virtual void Hide() = 0;
        virtual void SetVisible(bool visible) = 0;

        bool GetExpandedFlag() const { return m_Expanded; }
        bool IsSelected() const { return m_Selected; }
        void SetSelected(bool selected) { m_Selected = selected; }

    protected:
        bool m_Expanded = false;
        bool m_Selected = false;
    };

    class CLeaf : public CNode {
    public:
        CLeaf();
        CLeaf(const CLeaf&) = delete;
        CLeaf& operator=(const CLeaf&) = delete;

        bool IsLeaf() const override { return true; }
        int GetRowCount() const override;
        CRow GetRow(int row, const std::string& path) override;
        void WriteValues(std::string& out, const std::string& path) const override;
        void WriteState(std::string& out, const std::string& path) const override;
        bool IsHidden() const override { return m_Format.hidden; }
        bool IsVisible() const override { return !m_Format.hidden && m_FilterVisible; }
        void Hide() override { m_Format.hidden = true; }
        void SetVisible(bool visible) override { m_FilterVisible = visible; }

        void Set(const CFormat& format, const std::vector<float>& values);
        void SetFormat(const CFormat& format);
        const CFormat& GetFormat() const { return m_Format; }
        bool IsVector() const { return m_Format.vector; }
        void ClearHidden() { m_Format.hidden = false; }

        // Number of values; at least one once the leaf is set.
        int GetValueCount() const { return static_cast<int>(m_Count); }
        // Clear the hidden flag and give one value (index checked: null when out of range).
        CValue* GetValue(int index);
        CValue& GetFirstValue();
        // Read without touching the hidden or used flags (writing, drawing, tests).
        const CValue* PeekValue(int index) const;
        float& GetValueRef();
        std::vector<float> GetValueList();
        bool IsModified() const;
        int GetSelectedValue() const { return m_SelectedValue; }
        void SetSelectedValue(int index) { m_SelectedValue = index; }
        bool IsFilterVisible() const { return m_FilterVisible; }

        void ChangeStepExponent(int delta);
        void StepValue(int index, int delta);
        void InsertValue(int index);
        void RemoveValue(int index);

    private:
        void ResizeValues(size_t count);

        bool m_FilterVisible = true;
        CFormat m_Format;
        // Every value lives in its own slot that is never freed while the leaf
        // lives: parts keep float& into these slots for the whole run, so
        // inserting or removing values moves contents between slots instead of
        // moving the slots. Slots past m_Count are spares kept for that reason.
        std::vector<std::unique_ptr<CValue>> m_Slots;
        size_t m_Count = 0;
        int m_SelectedValue = 0;
    };

    class CBranch : public CNode {
    public:
        using BranchList = std::vector<std::pair<std::string, std::unique_ptr<CBranch>>>;
        using LeafList = std::vector<std::pair<std::string, std::unique_ptr<CLeaf>>>;
        using Parts = std::vector<std::string>;

        explicit CBranch(bool root = false) : m_Root(root) {}
        CBranch(const CBranch&) = delete;
        CBranch& operator=(const CBranch&) = delete;

        bool IsLeaf() const override { return false; }
        void SetExpanded(bool expanded) override;
        bool IsExpanded() const override;
        int GetRowCount() const override;
        CRow GetRow(int row, const std::string& path) override;
        void WriteValues(std::string& out, const std::string& path) const override;
        void WriteState(std::string& out, const std::string& path) const override;
        bool IsHidden() const override;
        bool IsVisible() const override;
        void Hide() override;
        void SetVisible(bool visible) override;

        const BranchList& GetBranches() const { return m_Branches; }
        const LeafList& GetLeaves() const { return m_Leaves; }
        CBranch* GetChildBranch(const std::string& name) const;
        CLeaf* GetChildLeaf(const std::string& name) const;
        CBranch* FindBranchByPath(const Parts& parts);
        CLeaf* FindLeafByPath(const Parts& parts);
        CLeaf* AddLeaf(const Parts& parts, const CFormat& format, const std::vector<float>& values);
        bool IsModified() const;
        bool IsRoot() const { return m_Root; }
        bool GetAutoOpen() const { return m_AutoOpen; }

        void SetExpandedRecursive(bool expanded);
        void ExpandPath(const Parts& parts, size_t count);
        long long GetRowOfPath(const Parts& parts, size_t first, int valueIndex) const;
        void ClearSelection();
        void Filter(const std::vector<std::string>& words, size_t first);
        void ClearAutoOpen();

    private:
        void ClearAutoOpenBelow();
        bool AnyAutoOpen() const;
        static std::string ChildPath(const std::string& path, const std::string& name);

        BranchList m_Branches;
        LeafList m_Leaves;
        bool m_Root;
        bool m_AutoOpen = false;
        // First child of each name, for lookups; children are never removed.
        std::unordered_map<std::string, CBranch*> m_BranchIndex;
        std::unordered_map<std::string, CLeaf*> m_LeafIndex;
    };

    // Told by the editor of every value it changes (the application sets itself).
    class CChangeHandler {
    public:
        virtual ~CChangeHandler() = default;
        virtual void OnValueChanged(const std::string& name, const float& value) = 0;
    };

    using Handler1 = std::function<void(float)>;
    using Handler2 = std::function<void(float, float)>;
    using Handler3 = std::function<void(float, float, float)>;
    using Handler4 = std::function<void(float, float, float, float)>;
    using Handler5 = std::function<void(float, float, float, float, float)>;
    // Identifies one registration; 0 is never handed out.
    using HandlerId = uint64_t;

    // Removes its registration when it goes away; safe if the control went first.
    class CScopedHandler {
    public:
        CScopedHandler() = default;
        CScopedHandler(TuningControl& control, HandlerId id);
        CScopedHandler(CScopedHandler&& other) noexcept;
        CScopedHandler& operator=(CScopedHandler&& other) noexcept;
        CScopedHandler(const CScopedHandler&) = delete;
        CScopedHandler& operator=(const CScopedHandler&) = delete;
        ~CScopedHandler() { Reset(); }
        void Reset();
        HandlerId GetId() const { return m_Id; }

    private:
        TuningControl* m_Control = nullptr;
        std::weak_ptr<int> m_Alive;
        HandlerId m_Id = 0;
    };

    // Draw settings of the on-screen editor, read from "Tuning." parameters.
    struct CDrawSettings {
        float activeColor[4] = {0, 0, 0, 1};
        float branchColor[4] = {0, 0, 0, 1};
        float leafColor[4] = {0, 0, 0, 1};
        float valueColor[4] = {0, 0, 0, 1};
        float detailsColor[4] = {0, 0, 0, 1};
        float backgroundColor[4] = {0, 0, 0, 1};
        float filterColor[4] = {0, 0, 0, 1};
        float pathColor[4] = {0, 0, 0, 1};
        bool backgroundOn = false;
        float backgroundMarginX = 0.0f;
        float backgroundMarginY = 0.0f;
        int32_t tabShift = 0;
        float fontScale = 1.0f;
        float posX = 0.0f;
        float posY = 0.0f;
        int32_t rowsShown = 0;
    };

    TuningControl();
    virtual ~TuningControl();
    TuningControl(const TuningControl&) = delete;
    TuningControl& operator=(const TuningControl&) = delete;

    // ---- tree ----
    CBranch& GetRoot() { return m_Root; }
    static std::vector<std::string> SplitPath(const std::string& name);
    bool IsModified() const { return m_Root.IsModified(); }

    // ---- access ----
    // The leaf of that name, created (with one value 0) when missing; never null.
    CLeaf* GetLeaf(const std::string& name, bool vector = false);
    // The leaf of that name or null; creates nothing.
    CLeaf* FindLeaf(const std::string& name);
    float& GetValueRef(const std::string& name);
    float& GetValueRefWithDefault(const std::string& name, float defaultValue);
    CValue& GetValueWithDefault(const std::string& name, float defaultValue);
    std::vector<float> GetValueList(const std::string& name);

    // ---- change handlers ----
    void SetChangeHandler(CChangeHandler* handler) { m_ChangeHandler = handler; }
    // Each registers the handler, calls it once at once with the current
    // values and returns an id for RemoveChangeHandler. An empty handler is
    // not registered and throws std::bad_function_call.
    HandlerId AddChangeHandler(const std::string& name, Handler1 handler);
    HandlerId AddChangeHandler2(const std::string& n1, const std::string& n2, Handler2 handler);
    HandlerId AddChangeHandler3(const std::string& n1, const std::string& n2, const std::string& n3,
                                Handler3 handler);
    HandlerId AddChangeHandler4(const std::string& n1, const std::string& n2, const std::string& n3,
                                const std::string& n4, Handler4 handler);
    HandlerId AddChangeHandler5(const std::string& n1, const std::string& n2, const std::string& n3,
                                const std::string& n4, const std::string& n5, Handler5 handler);
    // Removes one registration (under all its names); for parts that go away
    // before the control. Unknown ids are ignored.
    void RemoveChangeHandler(HandlerId id);
    // Removes every handler filed under a name the expression matches.
    void RemoveChangeHandlers(const std::string& expression);
    void CallAllChangeHandlers();
    // Calls every handler registered under the name; returns how many ran.
    size_t CallChangeHandlers(const std::string& name);
    void NotifyValueChanged(float value, const std::string& name);
    void AddRenameRule(const std::string& expression, const std::string& format);
    std::string ApplyRenameRules(const std::string& name) const;
    std::weak_ptr<int> GetAliveToken() const { return m_Alive; }

    // ---- loading ----
    bool LoadFromResource();
    bool Load(const std::string& fileName, uint16_t resourceId, int mode);
    bool LoadChecked(const std::string& fileName, int mode);
    // The resource loader's work on a text already in memory (mode 2).
    bool LoadFromText(const std::string& text);

    // ---- saving ----
    // Writes the tree as tuning text with five rotating backups ("%s.bak%i").
    // A relative name is taken in the save folder (the log folder unless set).
    // The text is written to a temporary file first: when that fails, the
    // previous file and its backups stay as they were.
    bool Save(const std::string& fileName);
    void WriteSelection(std::string& out) const;
    std::string GetText() const;
    void SetSaveFolder(const std::string& folder) { m_SaveFolder = folder; }
    std::string ResolveSavePath(const std::string& fileName) const;

    // ---- editor ----
    // Reads Shift and Control from the keyboard state.
    void OnKey(int virtualKey);
    void OnKey(int virtualKey, bool shiftDown, bool controlDown);
    void MoveCursor(int delta);
    void SelectPath(const std::vector<std::string>& parts, int valueIndex);
    void ExpandAll(bool expanded);
    CVisibleFilter& GetFilter() { return *m_Filter; }
    // The filter text as the user typed it.
    const std::string& GetFilterText() const;
    int GetCursorRow() const { return m_CursorRow; }
    CNode* GetSelectedNode() const { return m_SelectedNode; }
    int GetSelectedValueIndex() const { return m_SelectedValueIndex; }
    const std::string& GetSelectedPath() const { return m_SelectedPath; }
    bool GetDetails() const { return m_Details; }
    // The editor's draw settings from "<prefix>." parameters; the font scale
    // is the parameter alone and the background is on when not 0.
    CDrawSettings BuildDrawSettings(const std::string& prefix);

    CStructLoader& GetLoader() { return *m_Loader; }

    // ---- drawing ----
    // The drawing itself belongs to the render core, which sits above this
    // library: it installs its function here at start-up. Without one the
    // draw calls do nothing.
    typedef void (*DrawFunction)(TuningControl& control, CachedText& text, const CDrawSettings& settings,
                                 bool headerOnly);
    static void SetDrawFunction(DrawFunction function);
    static DrawFunction GetDrawFunction();
    // The header, then the rows of the tree around the cursor.
    void Draw(CachedText& text, const CDrawSettings& settings);
    void DrawHeader(CachedText& text, const CDrawSettings& settings);

private:
    struct CHandlerEntry {
        HandlerId id = 0;
        std::vector<std::string> names;
        std::function<void(const float*)> call;
        bool removed = false;
    };
    using EntryPtr = std::shared_ptr<CHandlerEntry>;
    using HandlerTable = std::multimap<std::string, EntryPtr>;
    static const int kTableCount = 5;

    HandlerId Register(const std::vector<std::string>& names, std::function<void(const float*)> call);
    void CallEntry(const CHandlerEntry& entry);
    float ReadForHandler(const std::string& name);
    void PostLoad();
    bool ParseLines(const std::vector<std::string>& lines, int mode);
    void SendChangeNotice(CLeaf& leaf);

    std::unique_ptr<CStructLoader> m_Loader;
    std::unique_ptr<CVisibleFilter> m_Filter;
    CBranch m_Root{true};
    CChangeHandler* m_ChangeHandler = nullptr;

    CNode* m_SelectedNode = nullptr;
    int m_SelectedValueIndex = 0;
    std::string m_SelectedPath;
    int m_CursorRow = 0;
    bool m_Details = true;

    HandlerTable m_Tables[kTableCount];
    std::vector<std::pair<Utils::CPatternMatcher, std::string>> m_RenameRules;
    HandlerId m_NextHandlerId = 1;
    std::shared_ptr<int> m_Alive = std::make_shared<int>(0);
    std::string m_SaveFolder;
};
