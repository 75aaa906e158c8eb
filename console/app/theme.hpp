// The console's one fixed dark look: the named fonts, the ttk styles and the
// check box images, all from the palette.
#pragma once

#include "tk/ui.hpp"

namespace tarnwick {

// Every ttk style the window uses, the fonts and the check box first.
void apply_theme(tk::Ui& ui);
// Each font description the window names, as a named font of that name.
void standard_fonts(tk::Ui& ui);
// The check box images of every ttk::checkbutton.
void check_box_images(tk::Ui& ui);

}  // namespace tarnwick
