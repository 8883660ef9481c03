#pragma once

class QWidget;

// Applies the look that a form's .ui file gives its widgets as dynamic
// properties, to `root` and every widget inside it:
//   fontPixelSize (int)       the font's size in pixels;
//   fontBold (bool)           a bold font;
//   textColor (string)        a colour name or #rrggbb for its text;
//   backgroundColor (string)  a colour name or #rrggbb filling the widget.
// Plain fonts and palettes rather than a style sheet: a form-wide style
// sheet has every widget of the form polished by the style-sheet engine,
// which took half of the window's start-up.
void applyLook(QWidget *root);
