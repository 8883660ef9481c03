#pragma once

#include <QProxyStyle>

// The desktop's own style, except that the overflow button of a tool bar
// reads its icon when it is first drawn rather than when the tool bar is
// made. The header's tool bar has a fixed width and never overflows, and
// reading that one icon at start-up loads Qt's image-format plugins and the
// PNG library before the window can show.
class DeferredIconStyle : public QProxyStyle
{
    Q_OBJECT
public:
    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
};
