// Draws the on-screen tuning editor: a header with the selected path and the
// filter text, and the rows of the parameter tree around the cursor, indented
// by depth, in the colours of the draw settings, optionally on background
// rectangles. Text goes into the given batch (drawn when the caller renders
// it); rectangles are drawn at once, so they end up behind the text.
#pragma once

#include <string>
#include <vector>

#include "Engine/BitmapFont.h"
#include "Engine/TuningControl.h"

class TuningEditorDrawer {
public:
    typedef TuningControl::CDrawSettings Settings;

    TuningEditorDrawer(TuningControl& control, CachedText& text, const Settings& settings);

    // Makes TuningControl::Draw and DrawHeader draw through this class
    // (the application calls it once at start-up).
    static void Install();

    // The header, then the root's rows.
    void Draw();
    void DrawHeader();

private:
    struct Piece {
        std::string text;
        const float* colour;
        bool active;
    };
    typedef std::vector<Piece> Row;

    // Rows of the node drawn from row on; returns the rows it takes.
    int DrawNode(TuningControl::CNode* node, int row, int depth, const std::string& name);
    void AppendDetails(Row& pieces, const TuningControl::CLeaf& leaf, bool selected) const;
    // The background (when on), then every piece after the one before it.
    void QueueRow(const Row& pieces, float x, float y);
    bool RowShown(int row) const;

    TuningControl& control;
    CachedText& text;
    const Settings& settings;
    float lineHeight;
    int cursorRow;
};
