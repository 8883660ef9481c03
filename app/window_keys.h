#pragma once

class QWidget;

// Escape closes `window`, a top-level window that is not a dialog, as it
// closes a dialog: only when no widget inside took the key first (an open
// list of choices, an editor in a table), and Escape with a modifier does
// nothing.
void closeOnEscape(QWidget *window);
