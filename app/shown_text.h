#pragma once

#include <QString>
#include <QStringList>

class QFont;
class QLabel;

// `text` as it fits in `lines` lines of `width` pixels, wrapped at word
// boundaries as a word-wrapped label wraps it: what does not fit is cut at
// the end of the last line with an ellipsis. Line breaks in `text` count.
QString fittedToLines(const QString &text, const QFont &font, int width, int lines);

// A tooltip that shows `paragraphs` as they are: a tooltip takes text that
// looks like markup for markup, and text from the network may look like it.
QString plainToolTip(const QStringList &paragraphs);

// Gives `label` a fixed height of `lines` lines of its font, whether it says
// something or not, so that what it says never moves the widgets around it.
// Its text then goes through setReservedText().
void reserveLines(QLabel *label, int lines);
// Shows `text` in a label of reserveLines(): cut to its lines when longer
// (again whenever the label is resized), the whole of it in its tooltip and
// accessible description then.
void setReservedText(QLabel *label, const QString &text);
// The whole text that setReservedText() last gave `label`.
QString reservedText(const QLabel *label);
