/*
 * Renders the tuning editor as coloured text rows: a header line with the selected path and any
 * filter, then the node tree indented by depth. Rows are placed relative to the cursor row, so the
 * cursor row always sits at posY. Draw writes the header and then walks the tree from the root
 * with DrawNode. DrawNode returns how many rows each subtree takes, so the next sibling starts
 * below it. Rows farther than rowsShown from the cursor still count but are not drawn. Each row is
 * a list of pieces passed to QueueRow, which can draw a background box and then the text.
 */
#include "Engine/TuningEditorDrawer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

// Returns the colour at full alpha. When on, it adds the active tint channel by channel and caps
// each at 1, so 0.8 plus 0.5 gives 1.0, not 1.3. Both arrays are read for three elements.
D3DXCOLOR WithActive(const float* colour, const float* active, bool on)
{
    if (!on)
        return D3DXCOLOR(colour[0], colour[1], colour[2], 1.0f);
    return D3DXCOLOR(std::min(1.0f, colour[0] + active[0]), std::min(1.0f, colour[1] + active[1]),
                     std::min(1.0f, colour[2] + active[2]), 1.0f);
}

// A number as the leaf shows its values, without enum names or bounds.
std::string NumberText(float value, const TuningControl::CFormat& format)
{
    // The work is done on a copy, so the leaf's own format keeps its enum names and bounds.
    TuningControl::CFormat plain = format;
    plain.enumItems.clear();
    plain.hasMinimum = plain.hasMaximum = false;
    TuningControl::CValue shown(value, &plain, false);
    return shown.ValueToText();
}

} // namespace

// lineHeight is the font's line height times fontScale, or 0 without a font, in which case every
// row gets the same y. cursorRow is read once here, so a cursor move after construction is not
// seen by this drawer.
TuningEditorDrawer::TuningEditorDrawer(TuningControl& control_, CachedText& text_, const Settings& settings_)
    : control(control_), text(text_), settings(settings_),
      lineHeight(static_cast<float>(text_.GetFont() ? text_.GetFont()->GetLineHeight() : 0) * settings_.fontScale),
      cursorRow(control_.GetCursorRow())
{
}

void TuningEditorDrawer::Draw()
{
    DrawHeader();
    // The root is drawn at row 0 and depth 0, with " --------" as its label.
    DrawNode(&control.GetRoot(), 0, 0, " --------");
}

bool TuningEditorDrawer::RowShown(int row) const
{
    // A row is shown when it lies within rowsShown of the cursor on either side. For example,
    // cursor 10 and rowsShown 5 show rows 5 to 15, which is 11 rows.
    return std::abs(row - cursorRow) <= settings.rowsShown;
}

void TuningEditorDrawer::QueueRow(const Row& pieces, float x, float y)
{
    // The box runs from the row's x to the end of its last piece, widened by marginX on both
    // sides. It runs from y to y + lineHeight, widened by marginY above and below.
    if (settings.backgroundOn) {
        // Measured the way AddText reports widths, piece by piece.
        float end = x;
        for (const Piece& piece : pieces)
            end += static_cast<float>(static_cast<int>(text.GetTextWidth(piece.text.c_str(), settings.fontScale)));
        const float* c = settings.backgroundColor;
        Font::DrawRect(nullptr, static_cast<int>(x - settings.backgroundMarginX),
                       static_cast<int>(y - settings.backgroundMarginY),
                       static_cast<int>(end + settings.backgroundMarginX),
                       static_cast<int>(y + lineHeight + settings.backgroundMarginY), c[0], c[1], c[2], 1.0f);
    }
    // x moves on by the width AddText returns, so each piece starts where the one before it ended.
    for (const Piece& piece : pieces)
        x += static_cast<float>(text.AddText(piece.text.c_str(), D3DXVECTOR2(x, y),
                                             WithActive(piece.colour, settings.activeColor, piece.active),
                                             settings.fontScale));
}

void TuningEditorDrawer::DrawHeader()
{
    // The header sits rowsShown + 2 lines above posY, which leaves one empty line above the top
    // shown row. For example, posY 400, rowsShown 5 and lineHeight 16 put the top row at 320 and
    // the header at 288.
    const float y = std::trunc(settings.posY - static_cast<float>(settings.rowsShown + 2) * lineHeight);
    Row pieces = {{control.GetSelectedPath(), settings.pathColor, false}};
    const std::string& filter = control.GetFilterText();
    // The filter is shown in parentheses only when it is not empty.
    if (!filter.empty()) {
        pieces.push_back({" (", settings.filterColor, false});
        pieces.push_back({filter, settings.filterColor, false});
        pieces.push_back({")", settings.filterColor, false});
    }
    QueueRow(pieces, std::trunc(settings.posX), y);
}

void TuningEditorDrawer::AppendDetails(Row& pieces, const TuningControl::CLeaf& leaf, bool selected) const
{
    const TuningControl::CFormat& format = leaf.GetFormat();
    // Booleans get no details piece at all.
    if (format.type == TuningControl::TYPE_BOOL)
        return;
    const float* c = settings.detailsColor;
    // When details are off, or the row is not active, a "(..)" placeholder is shown instead,
    // tinted only if the row is selected.
    if (!(control.GetDetails() && selected)) {
        pieces.push_back({"(", c, selected});
        pieces.push_back({"..", c, selected});
        pieces.push_back({")", c, selected});
        return;
    }
    pieces.push_back({"(", c, true});
    pieces.push_back({NumberText(format.GetStep(), format), c, true});
    // The bounds part appears only if at least one bound exists, and a missing bound shows as
    // "..". With step s and only a minimum lo, the text reads "(s [lo - ..])".
    if (format.hasMinimum || format.hasMaximum) {
        pieces.push_back({" [", c, true});
        pieces.push_back({format.hasMinimum ? NumberText(format.minimum, format) : "..", c, true});
        pieces.push_back({" - ", c, true});
        pieces.push_back({format.hasMaximum ? NumberText(format.maximum, format) : "..", c, true});
        pieces.push_back({"]", c, true});
    }
    pieces.push_back({")", c, true});
}

int TuningEditorDrawer::DrawNode(TuningControl::CNode* node, int row, int depth, const std::string& name)
{
    // An invisible node takes no row, so it returns 0 and the rows below it move up.
    if (!node || !node->IsVisible())
        return 0;
    const float x = std::trunc(settings.posX + static_cast<float>(settings.tabShift * depth));
    // y is measured from the cursor row. With row 12, cursor 10 and lineHeight 16, y is posY + 32.
    const float y = std::trunc(settings.posY + static_cast<float>(row - cursorRow) * lineHeight);
    const bool expanded = node->IsExpanded();
    const std::string opener = expanded ? "- " : "+ ";

    // A branch row shows "- " when the branch is expanded and "+ " when it is collapsed.
    if (!node->IsLeaf()) {
        TuningControl::CBranch* branch = static_cast<TuningControl::CBranch*>(node);
        if (RowShown(row))
            QueueRow({{opener + name, settings.branchColor, node->IsSelected()}}, x, y);
        // The branch's own row counts even when it is off screen, so rows below it keep their
        // places.
        int rows = 1;
        if (expanded) {
            // Sub-branches come first and leaves after them. Each child starts at row + rows,
            // which is the rows used so far.
            for (const auto& child : branch->GetBranches())
                rows += DrawNode(child.second.get(), row + rows, depth + 1, child.first);
            for (const auto& child : branch->GetLeaves())
                rows += DrawNode(child.second.get(), row + rows, depth + 1, child.first);
        }
        return rows;
    }

    TuningControl::CLeaf* leaf = static_cast<TuningControl::CLeaf*>(node);
    const bool selected = leaf->IsSelected();
    // selectedValue is matched below: a scalar is active at 0, a vector's head row at -1, and its
    // element i at i.
    const int selectedValue = leaf->GetSelectedValue();
    auto valueText = [leaf](int i) {
        const TuningControl::CValue* value = leaf->PeekValue(i);
        // A value PeekValue cannot supply is shown as empty text.
        return value ? value->ValueToText() : std::string();
    };
    if (!leaf->IsVector()) {
        if (RowShown(row)) {
            const bool active = selected && selectedValue == 0;
            Row pieces = {{name + " = ", settings.leafColor, active},
                          {valueText(0), settings.valueColor, active},
                          {" ", settings.leafColor, false}};
            AppendDetails(pieces, *leaf, active);
            QueueRow(pieces, x, y);
        }
        return 1;
    }

    if (RowShown(row)) {
        const bool active = selected && selectedValue == -1;
        Row pieces = {{opener + name + " ", settings.leafColor, active}};
        AppendDetails(pieces, *leaf, active);
        QueueRow(pieces, x, y);
    }
    // When expanded, rows counts the head row plus one row per element, whether shown or not.
    int rows = 1;
    if (expanded) {
        const float valueX = std::trunc(settings.posX + static_cast<float>(settings.tabShift * (depth + 1)));
        float valueY = y;
        // valueY also moves on for skipped rows, so it stays in step with row + rows. Because it
        // is truncated at each step, it can differ from DrawNode's y for the same row: with
        // lineHeight 15.5 and y 100, the second element lands at 130, not 131.
        for (int i = 0; i < leaf->GetValueCount(); ++i, ++rows) {
            // Each value row one line below the one before, truncated step by step.
            valueY = std::trunc(valueY + lineHeight);
            if (!RowShown(row + rows))
                continue;
            const bool active = selected && selectedValue == i;
            QueueRow({{"[" + std::to_string(i) + "] = ", settings.leafColor, active},
                      {valueText(i), settings.valueColor, active}},
                     valueX, valueY);
        }
    }
    return rows;
}

namespace {

// headerOnly draws just the path and filter line. Each call builds a new drawer, so cursorRow and
// lineHeight are read again every time.
void DrawEditor(TuningControl& control, CachedText& text, const TuningControl::CDrawSettings& settings,
                bool headerOnly)
{
    TuningEditorDrawer drawer(control, text, settings);
    if (headerOnly)
        drawer.DrawHeader();
    else
        drawer.Draw();
}

} // namespace

void TuningEditorDrawer::Install()
{
    // From this point TuningControl draws through DrawEditor.
    TuningControl::SetDrawFunction(DrawEditor);
}
