#include "app/shown_text.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QTextLayout>

#include <algorithm>

namespace {

const QString RefitterName = QStringLiteral("reservedLines");

// The lines `text` takes at `width` when wrapped in `mode`, each as the
// stretch of `text` it covers; `limit` lines at most, plus one when more
// would follow, so that the caller can tell.
struct LaidLine
{
    qsizetype start = 0;
    qsizetype length = 0;
    qreal width = 0;
};

QList<LaidLine> laidOut(const QString &text, const QFont &font, int width,
                        QTextOption::WrapMode mode, int limit)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(mode);
    layout.setTextOption(option);
    QList<LaidLine> lines;
    layout.beginLayout();
    while (lines.size() <= limit) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        lines.append({line.textStart(), line.textLength(), line.naturalTextWidth()});
    }
    layout.endLayout();
    return lines;
}

QString withoutBreaks(QString text)
{
    text.replace(QChar::LineSeparator, QLatin1Char(' '));
    return text.trimmed();
}

// Keeps a reserved label's whole text and fits it again to each new width.
class Refitter : public QObject
{
public:
    Refitter(QLabel *label, int lines) : QObject(label), m_label(label), m_lines(lines)
    {
        setObjectName(RefitterName);
        label->installEventFilter(this);
    }

    void setText(const QString &text)
    {
        m_text = text;
        refit();
    }
    const QString &text() const { return m_text; }
    void reserve()
    {
        const QMargins margins = m_label->contentsMargins();
        m_label->setFixedHeight(m_lines * m_label->fontMetrics().lineSpacing() + margins.top() +
                                margins.bottom() + 2 * m_label->margin());
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_label) {
            if (event->type() == QEvent::FontChange)
                reserve();
            if (event->type() == QEvent::Resize || event->type() == QEvent::Show ||
                event->type() == QEvent::FontChange)
                refit();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void refit()
    {
        // Out of sight a label has no width of its own yet: it is fitted
        // when shown.
        if (!m_label->isVisible()) {
            show(m_text, QString());
            return;
        }
        const int width = m_label->contentsRect().width() - 2 * m_label->margin() -
                          std::max(0, m_label->indent());
        const QString shown = fittedToLines(m_text, m_label->font(), width, m_lines);
        show(shown, shown == m_text ? QString() : m_text);
    }

    // `whole`: what was cut, or empty.
    void show(const QString &shown, const QString &whole)
    {
        if (m_label->text() != shown)
            m_label->setText(shown);
        m_label->setToolTip(whole.isEmpty() ? QString() : plainToolTip({whole}));
        m_label->setAccessibleDescription(whole);
    }

    QLabel *m_label;
    int m_lines;
    QString m_text;
};

Refitter *refitterOf(const QLabel *label)
{
    return static_cast<Refitter *>(
        label->findChild<QObject *>(RefitterName, Qt::FindDirectChildrenOnly));
}

} // namespace

QString fittedToLines(const QString &text, const QFont &font, int width, int lines)
{
    if (text.isEmpty() || lines < 1 || width < 1)
        return text.isEmpty() ? text : QString();
    QString laid = text;
    laid.replace(QLatin1Char('\n'), QChar::LineSeparator);

    // Wrapped as a word-wrapped label wraps it, the text may fit as it is.
    const QList<LaidLine> asLabel = laidOut(laid, font, width, QTextOption::WordWrap, lines);
    if (asLabel.size() <= lines &&
        std::all_of(asLabel.cbegin(), asLabel.cend(),
                    [width](const LaidLine &line) { return line.width <= width; }))
        return text;

    // Otherwise its lines are broken here, inside a word too long for one,
    // and the last one takes the rest, cut.
    const QList<LaidLine> broken =
        laidOut(laid, font, width, QTextOption::WrapAtWordBoundaryOrAnywhere, lines);
    QStringList shown;
    for (qsizetype i = 0; i < broken.size() && i + 1 < lines; ++i)
        shown.append(withoutBreaks(laid.mid(broken[i].start, broken[i].length)));
    if (broken.size() >= lines) {
        const QString rest = withoutBreaks(laid.mid(broken[lines - 1].start));
        shown.append(QFontMetrics(font).elidedText(rest, Qt::ElideRight, width));
    }
    return shown.join(QLatin1Char('\n'));
}

QString plainToolTip(const QStringList &paragraphs)
{
    QStringList escaped;
    escaped.reserve(paragraphs.size());
    for (const QString &paragraph : paragraphs)
        escaped.append(
            QStringLiteral("<p>%1</p>")
                .arg(paragraph.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"))));
    // "<qt>" makes it markup whatever the first paragraph holds.
    return QStringLiteral("<qt>%1</qt>").arg(escaped.join(QString()));
}

void reserveLines(QLabel *label, int lines)
{
    Refitter *refitter = refitterOf(label);
    if (refitter == nullptr)
        refitter = new Refitter(label, lines);
    refitter->reserve();
    // What it says is cut to the width it is given, never the other way.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void setReservedText(QLabel *label, const QString &text)
{
    if (Refitter *refitter = refitterOf(label))
        refitter->setText(text);
    else
        label->setText(text);
}

QString reservedText(const QLabel *label)
{
    const Refitter *refitter = refitterOf(label);
    return refitter != nullptr ? refitter->text() : label->text();
}
