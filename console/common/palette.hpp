// The console's colours, each named for what it paints. Every widget and
// style takes its colours from here.
#pragma once

namespace tarnwick::palette {

// Surfaces, darkest first.
inline constexpr const char* DEEP = "#050202";           // the header's canvas, the builder's text boxes
inline constexpr const char* PAGE = "#080303";           // the window and every page
inline constexpr const char* ROW_ODD = "#0b0505";        // odd rows, the grid's and the table's field
inline constexpr const char* CHECK_DISABLED_FILL = "#100505";
inline constexpr const char* BUTTON_DISABLED = "#120606";
inline constexpr const char* ROW_EVEN = "#120707";
inline constexpr const char* RAISED = "#180707";         // headings, fields, tooltips, the work indicator
inline constexpr const char* ROW_HOVER = "#1e0a09";
inline constexpr const char* BUTTON = "#210909";
inline constexpr const char* CHECK_SELECT = "#240b0a";
inline constexpr const char* HOVER = "#2b0c0b";
inline constexpr const char* TAB_HOVER = "#2f0d0c";
inline constexpr const char* BUTTON_ACTIVE = "#3a0e0c";
inline constexpr const char* RULE = "#3f1110";           // frames around the grid, the table and the header
inline constexpr const char* CHECK_TICKED_DISABLED = "#3f1110";
inline constexpr const char* SELECTED = "#4b1210";       // a chosen tab, row or item
inline constexpr const char* INDICATOR_RULE = "#4d1412";
inline constexpr const char* BUTTON_PRESSED = "#551511";

// Accents.
inline constexpr const char* ACCENT_DARK = "#7b211c";
inline constexpr const char* ACCENT = "#8f2a24";         // headings' text, ticked boxes, arrows
inline constexpr const char* COMMAND = "#9f3028";        // the composed command
inline constexpr const char* GOLD = "#d4af37";           // the title
inline constexpr const char* READY = "#62d394";
inline constexpr const char* WARNING = "#f2c14e";

// Text, dimmest first.
inline constexpr const char* CHECK_FRAME_DISABLED = "#4a3d3a";
inline constexpr const char* TEXT_DISABLED = "#6f6460";
inline constexpr const char* TEXT_DIMMED = "#7d6666";    // a locked row's name
inline constexpr const char* TEXT_SUB = "#9a8580";       // secondary text, empty boxes' frames
inline constexpr const char* TEXT_TAGLINE = "#9b8781";
inline constexpr const char* CHECK_FRAME_TICKED = "#c9bdb8";
inline constexpr const char* TEXT_CELL = "#e4dcd8";
inline constexpr const char* TEXT = "#e8e1dd";
inline constexpr const char* TEXT_FIELD = "#ece5e1";
inline constexpr const char* TEXT_BRIGHT = "#f4efeb";
inline constexpr const char* WHITE = "#ffffff";

}  // namespace tarnwick::palette
