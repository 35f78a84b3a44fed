/*
 * Turns a dialog model's control list into a GtkBuilder description, builds the window from it and
 * keeps widgets and model in step in both directions. Describer nests each control under the
 * smallest group box around its corner and lays out siblings as nested horizontal or vertical
 * GtkBoxes, splitting their rectangles into bands that do not overlap. The constructor looks the
 * widgets up by id, connects GTK signals to static handlers that write into the model and forward
 * commands, and registers itself as the model's view. Model changes mark controls dirty and reach
 * the widgets in one idle pass, with m_bUpdating silencing the signals that pass causes. Button
 * clicks are queued and run from their own idle source.
 */
#include "GtkDialogView.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Dialog units to pixels, roughly what the template's 8-point font gives.
const double kUnitX = 2.0;
// Dialog units by which two controls may overlap and still stand side by side.
const int kBorder = 2;

// The rectangle a control takes in the layout: the drop-down lists' height in
// the template is that of their open list, the closed box is one line.
struct Box {
    // index is the control's position in the model's list, used later to build its widget; x0,y0
    // is the top-left corner and x1,y1 the bottom-right one, in dialog units.
    int index;
    int x0, y0, x1, y1;
};

// Drop-down lists are capped at 14 units tall: a list at 12,40 with cx 60 and cy 80 becomes the
// box (12,40)-(72,54), so its open-list height does not join it with the rows below.
Box BoxOf(const CControl& c, int index)
{
    int cy = c.kind == EControlKind::DropDownList ? std::min(c.cy, 14) : c.cy;
    return Box{index, c.x, c.y, c.x + c.cx, c.y + cy};
}

// Only the inner control's top-left corner is tested, half-open on the right and bottom: a corner
// lying exactly on group.x + group.cx is outside.
bool Inside(const CControl& inner, const CControl& group)
{
    return inner.x >= group.x && inner.y >= group.y && inner.x < group.x + group.cx && inner.y < group.y + group.cy;
}

// Replaces the four characters that can break XML text or a double-quoted attribute; apostrophes
// pass unchanged, as every attribute written here uses double quotes.
std::string Escape(const std::string& text)
{
    std::string out;
    for (char ch : text) {
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += ch;
        }
    }
    return out;
}

// A control with id -1 is named "static" plus its index, so the control at index 4 becomes
// static4; any other control uses its numeric id, and GtkBuilder rejects a description in which
// two objects share an id.
std::string ObjectId(const CControl& c, int index)
{
    return c.id == -1 ? "static" + std::to_string(index) : std::to_string(c.id);
}

// Keeps a reference to the model's control list, so it must not outlive the model. m_Parent gives,
// for each control index, the index of its group box or -1 for the window's top level.
class Describer {
public:
    explicit Describer(const CDialogModel& model) : m_Controls(model.GetControls())
    {
        // Each control belongs to the smallest group box around its corner.
        m_Parent.assign(m_Controls.size(), -1);
        // Scans every group box that contains this control's corner and keeps the one with the
        // smallest area.
        for (size_t i = 0; i < m_Controls.size(); ++i) {
            long best = -1;
            for (size_t g = 0; g < m_Controls.size(); ++g) {
                const CControl& group = m_Controls[g];
                if (g == i || group.kind != EControlKind::GroupBox || !Inside(m_Controls[i], group))
                    continue;
                long area = static_cast<long>(group.cx) * group.cy;
                // A group box takes only a strictly larger group as its parent: two identical
                // boxes each contain the other's corner and would otherwise nest into each other
                // when Children recurses.
                if (m_Controls[i].kind == EControlKind::GroupBox &&
                    area <= static_cast<long>(m_Controls[i].cx) * m_Controls[i].cy)
                    continue;
                // On equal areas the group earliest in the list wins, since only a strictly
                // smaller area replaces best.
                if (best < 0 || area < static_cast<long>(m_Controls[best].cx) * m_Controls[best].cy)
                    best = static_cast<long>(g);
            }
            m_Parent[i] = static_cast<int>(best);
        }
    }

    // parent -1 lays out the window's top level; a group box's widget recurses back here with its
    // own index, so the nesting follows m_Parent.
    std::string Children(int parent)
    {
        std::vector<Box> boxes;
        for (size_t i = 0; i < m_Controls.size(); ++i)
            if (m_Parent[i] == parent)
                boxes.push_back(BoxOf(m_Controls[i], static_cast<int>(i)));
        return Layout(boxes, 0);
    }

private:
    // Splits the boxes into bands that do not overlap along one axis: rows
    // first, then columns; a set that splits neither way is stacked.
    static std::vector<std::vector<Box>> Bands(std::vector<Box> boxes, bool rows)
    {
        std::sort(boxes.begin(), boxes.end(),
                  [rows](const Box& a, const Box& b) { return rows ? a.y0 < b.y0 : a.x0 < b.x0; });
        std::vector<std::vector<Box>> bands;
        int end = -1;
        // Example by rows with boxes spanning y 10-20, 19-30 and 40-50: 19 >= 20 - 2 opens a
        // second band and 40 >= 30 - 2 a third, giving three rows; had the second started at 17,
        // it would have joined the first band and moved its end to 30.
        for (const Box& b : boxes) {
            int lo = rows ? b.y0 : b.x0, hi = rows ? b.y1 : b.x1;
            // Neighbouring group boxes of the template share their border
            // line; that is not an overlap.
            if (bands.empty() || lo >= end - kBorder) {
                bands.emplace_back();
                end = hi;
            }
            // end is the furthest edge reached by any box in the current band, so a later box
            // overlapping any member, not only the last one, joins that band.
            end = std::max(end, hi);
            bands.back().push_back(b);
        }
        return bands;
    }

    // Rows are tried first; only a set that forms a single row is split into columns. Each band is
    // laid out again one level deeper, and a band holding one box becomes that control's widget.
    std::string Layout(const std::vector<Box>& boxes, int depth)
    {
        if (boxes.empty())
            return "";
        if (boxes.size() == 1)
            return Child(Widget(boxes[0].index));
        std::vector<std::vector<Box>> rows = Bands(boxes, true);
        bool vertical = rows.size() > 1;
        std::vector<std::vector<Box>> bands = vertical ? rows : Bands(boxes, false);
        // With a single band, rows[0] is the whole set sorted by top edge, so each box gets a band
        // of its own; depth > 16 bounds the recursion.
        if (bands.size() == 1 || depth > 16) {
            // Overlapping both ways: one under the other.
            bands.clear();
            for (const Box& b : rows[0])
                bands.push_back({b});
            vertical = true;
        }
        std::string out = "<child><object class=\"GtkBox\"><property name=\"visible\">True</property>"
                          "<property name=\"orientation\">" +
                          std::string(vertical ? "vertical" : "horizontal") +
                          "</property><property name=\"spacing\">6</property>";
        for (const auto& band : bands)
            out += Layout(band, depth + 1);
        return out + "</object></child>";
    }

    static std::string Child(const std::string& object) { return "<child>" + object + "</child>"; }

    // width-request turns cx into pixels at kUnitX per unit, so cx 50 asks for 100 pixels; heights
    // are left to GTK except for list views.
    std::string Widget(int index)
    {
        const CControl& c = m_Controls[index];
        const std::string id = ObjectId(c, index);
        const std::string width = std::to_string(static_cast<int>(std::lround(c.cx * kUnitX)));
        auto prop = [](const char* name, const std::string& value) {
            return "<property name=\"" + std::string(name) + "\">" + value + "</property>";
        };
        std::string common = prop("visible", "True");
        switch (c.kind) {
        case EControlKind::CheckBox:
            return "<object class=\"GtkCheckButton\" id=\"" + id + "\">" + common + prop("label", Escape(c.text)) +
                   prop("width-request", width) + "</object>";
        case EControlKind::PushButton:
        case EControlKind::DefPushButton:
            return "<object class=\"GtkButton\" id=\"" + id + "\">" + common + prop("label", Escape(c.text)) +
                   (c.kind == EControlKind::DefPushButton ? prop("can-default", "True") : "") + "</object>";
        case EControlKind::Static:
            return "<object class=\"GtkLabel\" id=\"" + id + "\">" + common + prop("label", Escape(c.text)) +
                   prop("xalign", "0") + prop("width-request", width) + "</object>";
        // The frame's single GtkBox is padded by 6 pixels and holds the layout of the controls
        // whose parent is this group box.
        case EControlKind::GroupBox: {
            std::string inner = Children(index);
            return "<object class=\"GtkFrame\" id=\"" + id + "\">" + common + prop("label", Escape(c.text)) +
                   prop("hexpand", "True") +
                   "<child><object class=\"GtkBox\"><property name=\"visible\">True</property>"
                   "<property name=\"border-width\">6</property>" +
                   inner + "</object></child></object>";
        }
        case EControlKind::DropDownList:
            return "<object class=\"GtkComboBoxText\" id=\"" + id + "\">" + common + prop("width-request", width) +
                   "</object>";
        // The adjustment property names, by id, the GtkAdjustment that BuildDescription writes
        // ahead of the window as "adjustment" plus this object id.
        case EControlKind::Trackbar:
            return "<object class=\"GtkScale\" id=\"" + id + "\">" + common + prop("draw-value", "False") +
                   prop("digits", "0") + prop("hexpand", "True") + prop("width-request", width) +
                   prop("adjustment", "adjustment" + id) + "</object>";
        // The scrolled window's id is "scroll" plus the control's id, so the constructor's lookup
        // by ObjectId finds the tree view; the height doubles cy like kUnitX does the width. The
        // tree view shows column 0 of the list store named "store" plus the id.
        case EControlKind::ListView:
            return "<object class=\"GtkScrolledWindow\" id=\"scroll" + id + "\">" + common +
                   prop("shadow-type", "in") + prop("width-request", width) +
                   prop("height-request", std::to_string(c.cy * 2)) + prop("hexpand", "True") +
                   prop("vexpand", "True") + "<child><object class=\"GtkTreeView\" id=\"" + id + "\">" + common +
                   prop("headers-visible", "False") + prop("model", "store" + id) +
                   "<child><object class=\"GtkTreeViewColumn\"><child><object class=\"GtkCellRendererText\"/>"
                   "<attributes><attribute name=\"text\">0</attribute></attributes></child></object></child>"
                   "</object></child></object>";
        }
        // Other kinds of control produce no widget.
        return "";
    }

    const std::vector<CControl>& m_Controls;
    std::vector<int> m_Parent;
};

}  // namespace

// Adjustments and list stores are written first as top-level objects that the widgets refer to by
// id; the window follows, with the template id as its own id, which the constructor looks up.
std::string CGtkDialogView::BuildDescription(const CDialogModel& model)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><interface>";
    const auto& controls = model.GetControls();
    for (size_t i = 0; i < controls.size(); ++i) {
        const CControl& c = controls[i];
        const std::string id = ObjectId(c, static_cast<int>(i));
        // Step 1 and page 10 match the values Sync passes to gtk_adjustment_configure.
        if (c.kind == EControlKind::Trackbar)
            out += "<object class=\"GtkAdjustment\" id=\"adjustment" + id + "\"><property name=\"lower\">" +
                   std::to_string(c.rangeMin) + "</property><property name=\"upper\">" + std::to_string(c.rangeMax) +
                   "</property><property name=\"step-increment\">1</property>"
                   "<property name=\"page-increment\">10</property></object>";
        if (c.kind == EControlKind::ListView)
            out += "<object class=\"GtkListStore\" id=\"store" + id +
                   "\"><columns><column type=\"gchararray\"/></columns></object>";
    }
    Describer d(model);
    out += "<object class=\"GtkWindow\" id=\"" + std::to_string(model.GetTemplateId()) +
           "\"><property name=\"title\">" + Escape(model.GetCaption()) +
           "</property><property name=\"resizable\">False</property>"
           "<property name=\"window-position\">center</property>"
           "<child><object class=\"GtkBox\"><property name=\"visible\">True</property>"
           "<property name=\"border-width\">8</property>" +
           d.Children(-1) + "</object></child></object></interface>";
    return out;
}

CGtkDialogView::CGtkDialogView(CDialogModel& model, Handlers handlers, GtkWindow* parent)
    : m_Model(model), m_Handlers(std::move(handlers))
{
    m_pBuilder = gtk_builder_new();
    GError* error = nullptr;
    const std::string description = BuildDescription(model);
    // A parse error is printed and construction goes on: whatever objects were built are still
    // looked up, and a missing window is replaced below by an empty top-level window.
    if (!gtk_builder_add_from_string(m_pBuilder, description.c_str(), -1, &error)) {
        std::fprintf(stderr, "quillfern-screensaver: dialog %d: %s\n", model.GetTemplateId(),
                     error ? error->message : "?");
        g_clear_error(&error);
    }
    m_pWindow = GTK_WINDOW(gtk_builder_get_object(m_pBuilder, std::to_string(model.GetTemplateId()).c_str()));
    if (!m_pWindow)
        m_pWindow = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // With a parent the window becomes a modal transient dialog; without one, SetForeignOwner can
    // give it an owner later.
    if (parent) {
        gtk_window_set_transient_for(m_pWindow, parent);
        gtk_window_set_modal(m_pWindow, TRUE);
        gtk_window_set_type_hint(m_pWindow, GDK_WINDOW_TYPE_HINT_DIALOG);
    }
    // OnDelete returns TRUE, so closing the window asks the dialog logic instead of destroying the
    // widget.
    g_signal_connect(m_pWindow, "delete-event", G_CALLBACK(OnDelete), this);

    const auto& controls = model.GetControls();
    m_Widgets.assign(controls.size(), nullptr);
    // Every control starts dirty so that the Sync pass below writes the model's full state into
    // each widget.
    m_Dirty.assign(controls.size(), true);
    for (size_t i = 0; i < controls.size(); ++i) {
        const CControl& c = controls[i];
        // Objects not found or not widgets leave nullptr in m_Widgets, and Sync and IndexOfWidget
        // then skip that control.
        GObject* o = gtk_builder_get_object(m_pBuilder, ObjectId(c, static_cast<int>(i)).c_str());
        if (!o || !GTK_IS_WIDGET(o))
            continue;
        GtkWidget* w = GTK_WIDGET(o);
        m_Widgets[i] = w;
        // Assistive technologies (and the tests) find controls by their id.
        if (c.id != -1)
            atk_object_set_accessible_id(gtk_widget_get_accessible(w), std::to_string(c.id).c_str());
        switch (c.kind) {
        case EControlKind::CheckBox: g_signal_connect(w, "toggled", G_CALLBACK(OnToggled), this); break;
        case EControlKind::PushButton:
        case EControlKind::DefPushButton: g_signal_connect(w, "clicked", G_CALLBACK(OnClicked), this); break;
        case EControlKind::DropDownList: g_signal_connect(w, "changed", G_CALLBACK(OnComboChanged), this); break;
        case EControlKind::Trackbar: g_signal_connect(w, "value-changed", G_CALLBACK(OnValueChanged), this); break;
        // Selection changes are signalled by the tree view's selection object, not by the tree
        // view, so the handler is connected there.
        case EControlKind::ListView:
            gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(w)), GTK_SELECTION_MULTIPLE);
            g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(w)), "changed",
                             G_CALLBACK(OnSelectionChanged), this);
            break;
        default: break;
        }
        if (c.kind == EControlKind::DefPushButton) {
            gtk_widget_grab_default(w);
        }
    }
    // Makes the first Sync call set the window title from the model's caption.
    m_bCaptionDirty = true;
    for (size_t i = 0; i < controls.size(); ++i)
        Sync(static_cast<int>(i));
    // Registered last, so model notifications arrive only after every widget has been found and
    // filled.
    m_Model.SetView(this);
}

CGtkDialogView::~CGtkDialogView()
{
    // Unregistered first so the model no longer calls into a view being torn down; the idle
    // sources are removed because they hold this pointer.
    m_Model.SetView(nullptr);
    if (m_IdleSource)
        g_source_remove(m_IdleSource);
    if (m_ClickSource)
        g_source_remove(m_ClickSource);
    if (m_pWindow)
        gtk_widget_destroy(GTK_WIDGET(m_pWindow));
    g_object_unref(m_pBuilder);
    if (m_pLoop)
        g_main_loop_unref(m_pLoop);
}

void CGtkDialogView::SetForeignOwner(unsigned long xid)
{
    GdkDisplay* display = gdk_display_get_default();
    // Works only on an X11 display, and does nothing for xid 0.
    if (!xid || !display || !GDK_IS_X11_DISPLAY(display))
        return;
    // The foreign window is wrapped inside an error trap, so an id that names no window produces
    // no X error and leaves foreign null.
    gdk_x11_display_error_trap_push(display);
    GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(display, static_cast<Window>(xid));
    gdk_x11_display_error_trap_pop_ignored(display);
    if (!foreign)
        return;  // no such window: the dialog simply has no owner
    // Realizing the dialog gives it the GdkWindow that the transient hint is set on.
    gtk_widget_realize(GTK_WIDGET(m_pWindow));
    gdk_window_set_transient_for(gtk_widget_get_window(GTK_WIDGET(m_pWindow)), foreign);
    g_object_unref(foreign);
}

void CGtkDialogView::RunModal()
{
    // A dialog that already ended, for example while being initialised, is never shown.
    if (m_Model.HasEnded())
        return;
    gtk_widget_show(GTK_WIDGET(m_pWindow));
    // Blocks in a nested loop until OnControlChanged quits it when the model reports its end.
    m_pLoop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(m_pLoop);
    gtk_widget_hide(GTK_WIDGET(m_pWindow));
}

// Linear search over the widgets by control index; -1 for a widget this view did not create.
int CGtkDialogView::IndexOfWidget(gpointer widget) const
{
    for (size_t i = 0; i < m_Widgets.size(); ++i)
        if (m_Widgets[i] == widget)
            return static_cast<int>(i);
    return -1;
}

void CGtkDialogView::OnControlChanged(int index)
{
    // A negative index stands for the dialog itself: its caption may have changed, and the nested
    // loop ends once the model has ended.
    if (index < 0) {
        m_bCaptionDirty = true;
        if (m_Model.HasEnded() && m_pLoop)
            g_main_loop_quit(m_pLoop);
    } else if (index < static_cast<int>(m_Dirty.size())) {
        m_Dirty[index] = true;
    }
    // Changes are shown together once the handler returns, so a list filled
    // row by row is drawn once.
    if (!m_IdleSource)
        m_IdleSource = g_idle_add_full(G_PRIORITY_HIGH_IDLE, OnIdle, this, nullptr);
}

gboolean CGtkDialogView::OnIdle(gpointer data)
{
    CGtkDialogView* self = static_cast<CGtkDialogView*>(data);
    // Cleared before syncing, so a change made while syncing schedules a new pass.
    self->m_IdleSource = 0;
    for (size_t i = 0; i < self->m_Dirty.size(); ++i)
        self->Sync(static_cast<int>(i));
    return G_SOURCE_REMOVE;
}

void CGtkDialogView::Sync(int index)
{
    // Setting widget values emits toggled, changed and value-changed; the handlers return early
    // while this flag is set, so those signals are not written back into the model.
    m_bUpdating = true;
    if (m_bCaptionDirty) {
        gtk_window_set_title(m_pWindow, m_Model.GetCaption().c_str());
        m_bCaptionDirty = false;
    }
    if (index >= 0 && index < static_cast<int>(m_Widgets.size()) && m_Dirty[index] && m_Widgets[index]) {
        m_Dirty[index] = false;
        const CControl& c = m_Model.GetControls()[index];
        GtkWidget* w = m_Widgets[index];
        // A list view's sensitivity is set on its scrolled window, so the scroll bars are disabled
        // along with the rows.
        gtk_widget_set_sensitive(c.kind == EControlKind::ListView ? gtk_widget_get_parent(w) : w, c.enabled);
        switch (c.kind) {
        case EControlKind::CheckBox:
            gtk_button_set_label(GTK_BUTTON(w), c.text.c_str());
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), c.checked);
            break;
        case EControlKind::PushButton:
        case EControlKind::DefPushButton: gtk_button_set_label(GTK_BUTTON(w), c.text.c_str()); break;
        case EControlKind::Static: gtk_label_set_text(GTK_LABEL(w), c.text.c_str()); break;
        case EControlKind::GroupBox:
            // An empty text passes nullptr, which removes the frame's label.
            gtk_frame_set_label(GTK_FRAME(w), c.text.empty() ? nullptr : c.text.c_str());
            break;
        case EControlKind::DropDownList: {
            GtkComboBoxText* combo = GTK_COMBO_BOX_TEXT(w);
            // The items are rebuilt on each sync, then curSel is applied; -1 leaves no item
            // active.
            gtk_combo_box_text_remove_all(combo);
            for (const auto& item : c.items)
                gtk_combo_box_text_append_text(combo, item.first.c_str());
            gtk_combo_box_set_active(GTK_COMBO_BOX(w), c.curSel);
            break;
        }
        case EControlKind::Trackbar: {
            GtkAdjustment* a = gtk_range_get_adjustment(GTK_RANGE(w));
            // Page size 0, as the slider shows no page; GTK clamps the value into the range.
            gtk_adjustment_configure(a, c.pos, c.rangeMin, c.rangeMax, 1, 10, 0);
            break;
        }
        case EControlKind::ListView: {
            GtkListStore* store = GTK_LIST_STORE(gtk_tree_view_get_model(GTK_TREE_VIEW(w)));
            // The rows are cleared and filled again in model order, which OnSelectionChanged
            // relies on to match row r to model row r.
            gtk_list_store_clear(store);
            for (size_t r = 0; r < c.rows.size(); ++r) {
                // File names need not be UTF-8; they are shown as well as they can be.
                gchar* shown = g_utf8_make_valid(c.rows[r].c_str(), static_cast<gssize>(c.rows[r].size()));
                GtkTreeIter it;
                gtk_list_store_insert_with_values(store, &it, -1, 0, shown, -1);
                g_free(shown);
            }
            break;
        }
        }
    }
    m_bUpdating = false;
}

void CGtkDialogView::OnToggled(GtkToggleButton* button, gpointer data)
{
    CGtkDialogView* self = static_cast<CGtkDialogView*>(data);
    int index = self->IndexOfWidget(button);
    // Each handler ignores signals raised by Sync and by widgets outside m_Widgets.
    if (self->m_bUpdating || index < 0)
        return;
    const int id = self->m_Model.GetControls()[index].id;
    // The model takes the new state first, so the BN_CLICKED handler reads the checked value.
    self->m_Model.SetCheck(id, gtk_toggle_button_get_active(button));
    self->m_Handlers.command(id, BN_CLICKED);
}

void CGtkDialogView::OnClicked(GtkButton* button, gpointer data)
{
    CGtkDialogView* self = static_cast<CGtkDialogView*>(data);
    int index = self->IndexOfWidget(button);
    if (self->m_bUpdating || index < 0)
        return;
    // A button may open a modal dialog (the playlist, an error box). Run from
    // the main loop, not inside the click: a click that comes from an
    // assistive technology arrives inside its bus message, and a dialog
    // opened there would keep that bus waiting until it closes.
    self->m_PendingClicks.push_back(self->m_Model.GetControls()[index].id);
    // One idle source serves all the clicks queued before it runs.
    if (!self->m_ClickSource)
        self->m_ClickSource = g_idle_add(OnPendingClicks, self);
}

gboolean CGtkDialogView::OnPendingClicks(gpointer data)
{
    CGtkDialogView* self = static_cast<CGtkDialogView*>(data);
    self->m_ClickSource = 0;
    std::vector<int> clicks;
    // Swapped out so that clicks queued while a handler runs, for instance inside a nested dialog,
    // go into a fresh list with a new idle source.
    clicks.swap(self->m_PendingClicks);
    for (int id : clicks) {
        // Once the dialog ends, the clicks still queued are dropped.
        if (self->m_Model.HasEnded())
            break;
        self->m_Handlers.command(id, BN_CLICKED);
    }
    return G_SOURCE_REMOVE;
}

void CGtkDialogView::OnComboChanged(GtkComboBox* combo, gpointer data)
{
    CGtkDialogView* self = static_cast<CGtkDialogView*>(data);
    int index = self->IndexOfWidget(combo);
    if (self->m_bUpdating || index < 0)
        return;
    const int id = self->m_Model.GetControls()[index].id;
    // gtk_combo_box_get_active gives -1 when no item is active.
    self->m_Model.SetCurSel(id, gtk_combo_box_get_active(combo));
    // A GTK combo box tells only the change: it is the moving through the
    // list and the confirmed choice at once.
    self->m_Handlers.command(id, CBN_SELCHANGE);
    self->m_Handlers.command(id, CBN_SELENDOK);
}

void CGtkDialogView::OnValueChanged(GtkRange* range, gpointer data)
{
    CGtkDialogView* self = static_cast<CGtkDialogView*>(data);
    int index = self->IndexOfWidget(range);
    if (self->m_bUpdating || index < 0)
        return;
    const int id = self->m_Model.GetControls()[index].id;
    // The slider's value is rounded to the nearest integer, halves away from zero, so 3.5 becomes
    // 4.
    self->m_Model.SetPos(id, static_cast<int>(std::lround(gtk_range_get_value(range))));
    self->m_Handlers.scroll(id);
}

void CGtkDialogView::OnSelectionChanged(GtkTreeSelection* selection, gpointer data)
{
    CGtkDialogView* self = static_cast<CGtkDialogView*>(data);
    int index = self->IndexOfWidget(gtk_tree_selection_get_tree_view(selection));
    if (self->m_bUpdating || index < 0)
        return;
    const int id = self->m_Model.GetControls()[index].id;
    // Copies the state of every row into the model, asking the selection about each index from 0
    // to the model's row count.
    const int rows = self->m_Model.GetRowCount(id);
    for (int r = 0; r < rows; ++r) {
        GtkTreePath* path = gtk_tree_path_new_from_indices(r, -1);
        self->m_Model.SetRowSelected(id, r, gtk_tree_selection_path_is_selected(selection, path));
        gtk_tree_path_free(path);
    }
}

gboolean CGtkDialogView::OnDelete(GtkWidget*, GdkEvent*, gpointer data)
{
    CGtkDialogView* self = static_cast<CGtkDialogView*>(data);
    // The window is not destroyed here: the close handler decides, and RunModal hides the window
    // once the loop quits.
    self->m_Handlers.close();
    return TRUE;  // the dialog's end hides the window
}

void CGtkDialogView::ShowMessage(const std::string& text, const std::string& caption)
{
    // The text is passed through "%s" so that percent signs in it are not read as format
    // directives; gtk_dialog_run blocks until OK is pressed.
    GtkWidget* box = gtk_message_dialog_new(m_pWindow, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                            text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), caption.c_str());
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
}
