/*
 * Draws the lanes of the history on one time axis, with a legend below, and answers tooltips and
 * screen readers from the same data. setLanes() replaces lanes, period and zone together.
 * Painting, size hints and tooltips each compute a fresh Geometry from these, the font and the
 * width, so what is drawn and what the mouse finds agree without a cached layout. Within a lane
 * the painting order matters: bands, moving marks, schedule lines, then judgements, and the
 * tooltip looks for judgements first for the same reason.
 */
#include "app/history_timeline_view.h"

#include "app/history_texts.h"
#include "core/texts/clock_texts.h"
#include "core/texts/control_texts.h"

#include <QDateTime>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace {

// Colours that differ in lightness as well as in hue, so that open and
// closed stay apart for a colour-blind keeper and on a grey-scale print.
QColor bandColour(TimelineBand::Kind kind)
{
    switch (kind) {
    case TimelineBand::Kind::Open:
        return QColor(0xf2, 0xc1, 0x4e); // light amber
    case TimelineBand::Kind::Closed:
        return QColor(0x1f, 0x4e, 0x79); // dark blue
    case TimelineBand::Kind::Moving:
        return QColor(0xd9, 0x48, 0x01); // orange-red, a thin mark
    case TimelineBand::Kind::Unknown:
        return QColor(0x8e, 0x84, 0xb8); // middle violet
    case TimelineBand::Kind::NotHeard:
        return QColor(0x55, 0x55, 0x55); // hatching
    case TimelineBand::Kind::NotRunning:
        break;
    }
    return QColor(0xc4, 0xc4, 0xc4); // flat grey
}

// Lower case, for use inside a sentence; toolTipAt() raises the first letter of the finished tip.
QString bandWords(TimelineBand::Kind kind)
{
    switch (kind) {
    case TimelineBand::Kind::Open:
        return QStringLiteral("open");
    case TimelineBand::Kind::Closed:
        return QStringLiteral("closed");
    case TimelineBand::Kind::Moving:
        return QStringLiteral("moving");
    case TimelineBand::Kind::Unknown:
        return QStringLiteral("door state unknown");
    case TimelineBand::Kind::NotHeard:
        return QStringLiteral("not heard");
    case TimelineBand::Kind::NotRunning:
        break;
    }
    return QStringLiteral("no program running");
}

// A judgement of the night watch: a strong red-purple under a cross-hatch
// of the background and framed in the text colour, so that it reads apart
// from every band in grey-scale and in a high-contrast palette too.
const QColor ProblemColour(0xc2, 0x18, 0x5b);

const QColor ScheduledOpening(0x1b, 0x7a, 0x3a);
const QColor ScheduledClosing(0xb2, 0x18, 0x2b);

QPen schedulePen(bool closing)
{
    // Solid for closing, dashed for opening: told apart without colour too.
    return closing ? QPen(ScheduledClosing, 2, Qt::SolidLine)
                   : QPen(ScheduledOpening, 2, Qt::DashLine);
}

void fillBand(QPainter &painter, const QRect &rect, TimelineBand::Kind kind, const QColor &base)
{
    if (kind == TimelineBand::Kind::NotHeard) {
        // A pattern brush paints only its lines. The background goes down first, so that nothing
        // drawn earlier shows between them.
        painter.fillRect(rect, base);
        painter.fillRect(rect, QBrush(bandColour(kind), Qt::BDiagPattern));
    } else {
        painter.fillRect(rect, bandColour(kind));
    }
}

void fillProblem(QPainter &painter, const QRect &rect, const QColor &base, const QColor &frame)
{
    painter.fillRect(rect, ProblemColour);
    painter.fillRect(rect, QBrush(base, Qt::DiagCrossPattern));
    painter.setPen(frame);
    // One pixel smaller each way, because drawRect() with a one-pixel pen covers one pixel more
    // than the rectangle's width and height. The painter keeps this pen afterwards, so callers set
    // their own before they draw on.
    painter.drawRect(rect.adjusted(0, 0, -1, -1));
}

// In ascending order, so that the first step that fits is the finest one. Each divides 24, so the
// ticks fall on the same hours every day.
constexpr std::array<int, 5> HourSteps{1, 2, 3, 6, 12};
constexpr int LegendColumns = 4;
constexpr int Margin = 6;
// A moving door lasts seconds: at least this wide, or it would not show.
constexpr int MovingMarkWidth = 3;
// A judgement that lasted a moment (a restart) is drawn at least this wide.
constexpr int ProblemMarkWidth = 5;
// How many of a lane's judgements the description for a screen reader
// names; the latest ones.
constexpr qsizetype ProblemsSaid = 3;

// Describes one swatch. A band wins; without one, problem selects the judgement's look, and
// otherwise the swatch is a schedule line, with closing choosing which.
struct LegendItem
{
    QString text;
    std::optional<TimelineBand::Kind> band;
    bool closing = false;
    bool problem = false;
};

QList<LegendItem> legendItems()
{
    return {{QStringLiteral("Open"), TimelineBand::Kind::Open},
            {QStringLiteral("Closed"), TimelineBand::Kind::Closed},
            {QStringLiteral("Moving"), TimelineBand::Kind::Moving},
            {QStringLiteral("Door state unknown"), TimelineBand::Kind::Unknown},
            {QStringLiteral("Not heard"), TimelineBand::Kind::NotHeard},
            {QStringLiteral("No program running"), TimelineBand::Kind::NotRunning},
            {QStringLiteral("Scheduled opening"), std::nullopt, false},
            {QStringLiteral("Scheduled closing"), std::nullopt, true},
            {QStringLiteral("Needs a look"), std::nullopt, false, true}};
}

int legendRows()
{
    // Rounds up, so that a last row that is only partly filled gets its height: 9 items in 4
    // columns give (9 + 3) / 4 = 3 rows.
    return int((legendItems().size() + LegendColumns - 1) / LegendColumns);
}

QString shortTime(qint64 ms, const QTimeZone &zone)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms, zone);
    return at.toString(u"ddd ") + clockText(at.time());
}

// "Needs a look (open late) from Mon 20:20 to Mon 21:05: Coop 1 is still
// open ...": every sentence printable, none taken for markup.
QString problemWords(const ProblemSpan &span, const QTimeZone &zone, qint64 periodEndMs)
{
    const QString from = span.startedBefore
                             ? QStringLiteral("since before this period")
                             : QStringLiteral("from %1").arg(shortTime(span.fromMs, zone));
    QString when;
    switch (span.end) {
    case ProblemSpan::End::Ended:
        when = QStringLiteral("%1 to %2").arg(from, shortTime(span.toMs, zone));
        break;
    case ProblemSpan::End::Holds:
        // Drawn to now, or to the end of a period that is over.
        when = span.toMs < periodEndMs
                   ? QStringLiteral("%1, still holding").arg(from)
                   : QStringLiteral("%1, still holding as the period ends").arg(from);
        break;
    case ProblemSpan::End::Unwatched:
        when = QStringLiteral("%1 until the watch stopped at %2")
                   .arg(from, shortTime(span.toMs, zone));
        break;
    }
    // The recorded sentences are appended below rather than passed through arg(), and only when
    // printable() leaves something of them, so no colon or "Ended:" stands alone.
    QString text = QStringLiteral("Needs a look (%1) %2").arg(historyProblemWords(span.kind), when);
    const QString sentence = printable(span.sentence);
    if (!sentence.isEmpty())
        text += QStringLiteral(": ") + sentence;
    const QString ended = printable(span.endSentence);
    if (!ended.isEmpty())
        text += QStringLiteral(" Ended: ") + ended;
    return text;
}

} // namespace

// The layout of one moment, in widget pixels, and the conversion between time and x. Both
// conversions divide, so toMs must lie after fromMs and plotRight beyond plotLeft; geometry() sees
// to both.
struct HistoryTimelineView::Geometry
{
    int nameWidth = 0;
    int lineHeight = 0;
    int axisHeight = 0;
    int laneHeight = 0;
    int lanesTop = 0;
    int legendTop = 0;
    int legendHeight = 0;
    int legendColumnWidth = 0;
    int plotLeft = 0;
    int plotRight = 0;
    qint64 fromMs = 0;
    qint64 toMs = 1;

    int x(qint64 ms) const
    {
        // Times outside the period land on the nearest edge, so a band that began earlier starts
        // at plotLeft. Callers that must not draw such times check them first. With a plot from
        // 100 to 820 and a period of 24 hours, six hours in gives 100 + 720 * 6 / 24 = 280.
        const qint64 clamped = std::clamp(ms, fromMs, toMs);
        return plotLeft + int(double(clamped - fromMs) * (plotRight - plotLeft) / (toMs - fromMs));
    }
    qint64 time(int atX) const
    {
        // The inverse of x(), but without clamping and only as exact as a pixel. With 720 pixels
        // for 24 hours a pixel is two minutes: 06:01 is drawn at the same x as 06:00, and comes
        // back as 06:00.
        return fromMs + qint64(double(atX - plotLeft) * (toMs - fromMs) / (plotRight - plotLeft));
    }
    int laneTop(qsizetype lane) const { return lanesTop + int(lane) * laneHeight; }
    double pixelsPerHour() const { return (plotRight - plotLeft) * 3600000.0 / (toMs - fromMs); }
};

HistoryTimelineView::HistoryTimelineView(QWidget *parent)
    : QWidget(parent), m_zone(QTimeZone::systemTimeZone())
{
    // Reachable by Tab as well as by click; paintEvent() draws a frame while the widget has the
    // focus.
    setFocusPolicy(Qt::StrongFocus);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    setAccessibleDescription(summaryText());
}

void HistoryTimelineView::setLanes(QList<HistoryLane> lanes, qint64 fromMs, qint64 toMs,
                                   const QTimeZone &zone)
{
    // The members are set before summaryText() runs, since it reads the lanes, the zone and the
    // end of the period. The layout is told as well, because the size hints follow the number of
    // lanes and their names.
    m_lanes = std::move(lanes);
    m_fromMs = fromMs;
    m_toMs = toMs;
    m_zone = zone;
    setAccessibleDescription(summaryText());
    updateGeometry();
    update();
}

// Works out the layout from top to bottom: axis, lanes, legend. Only plotRight depends on the
// widget's width, so the size hints can use the rest before the widget has its final size.
HistoryTimelineView::Geometry HistoryTimelineView::geometry() const
{
    const QFontMetrics metrics = fontMetrics();
    Geometry g;
    g.lineHeight = metrics.height();
    int widest = 0;
    for (const HistoryLane &lane : m_lanes)
        widest = std::max(widest, metrics.horizontalAdvance(historyLaneName(lane)));
    // Wide enough for the longest name but bounded, so that one long name cannot take the plot's
    // room; paintEvent() elides what does not fit. With an average character of 7 pixels the limit
    // is 18 * 7 + 12 = 138.
    g.nameWidth = std::clamp(widest + 2 * Margin, 80, 18 * metrics.averageCharWidth() + 2 * Margin);
    g.axisHeight = 2 * g.lineHeight + Margin + 4;
    g.laneHeight = g.lineHeight + 10;
    g.lanesTop = g.axisHeight;
    // Counts at least one lane, which leaves room for the sentence shown when there are none.
    g.legendTop = g.lanesTop + int(std::max<qsizetype>(m_lanes.size(), 1)) * g.laneHeight + Margin;
    g.legendHeight = legendRows() * (g.lineHeight + 4) + Margin;
    for (const LegendItem &item : legendItems())
        g.legendColumnWidth = std::max(g.legendColumnWidth, metrics.horizontalAdvance(item.text));
    g.legendColumnWidth += g.lineHeight + 3 * Margin;
    g.plotLeft = g.nameWidth;
    // At least one pixel of plot and one millisecond of period, however narrow the widget or empty
    // the period, so that the conversions never divide by zero.
    g.plotRight = std::max(g.plotLeft + 1, width() - Margin);
    g.fromMs = m_fromMs;
    g.toMs = std::max(m_toMs, m_fromMs + 1);
    return g;
}

QSize HistoryTimelineView::minimumSizeHint() const
{
    const Geometry g = geometry();
    // Room for 240 pixels of plot beside the names, or for the full legend, whichever is wider.
    const int width = std::max(g.nameWidth + 240, LegendColumns * g.legendColumnWidth);
    return QSize(width, g.legendTop + g.legendHeight);
}

QSize HistoryTimelineView::sizeHint() const
{
    const QSize minimum = minimumSizeHint();
    return QSize(std::max(minimum.width(), 720), minimum.height());
}

void HistoryTimelineView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The time scale follows the width, so everything has to be drawn again and not just the strip
    // that was uncovered.
    update();
}

void HistoryTimelineView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const Geometry g = geometry();
    const QColor text = palette().color(QPalette::Text);
    const QColor base = palette().color(QPalette::Base);
    const QColor grid = palette().color(QPalette::Mid);
    // Takes back the margin that geometry() put between the lanes and the legend, so that the day
    // lines end with the last lane.
    const int lanesBottom = g.legendTop - Margin;

    // The axis: day names above, hours below, in local time.
    const QFontMetrics metrics = fontMetrics();
    const double perHour = g.pixelsPerHour();
    const int labelWidth = metrics.horizontalAdvance(QStringLiteral("00:00")) + 8;
    int labelStep = 0;
    int tickStep = 0;
    // Picks the finest step whose ticks are at least 5 pixels apart, and apart from it the finest
    // whose labels fit. At 30 pixels an hour and labels 40 wide, ticks come every hour and labels
    // every 2 hours. A step stays 0 when even 12 hours are too narrow, as for labels over a month
    // on 720 pixels.
    for (int step : HourSteps) {
        if (tickStep == 0 && step * perHour >= 5)
            tickStep = step;
        if (labelStep == 0 && step * perHour >= labelWidth)
            labelStep = step;
    }
    const double dayWidth = 24 * perHour;
    const QString dayFormat = dayWidth >= 120  ? QStringLiteral("ddd d MMM")
                              : dayWidth >= 60 ? QStringLiteral("ddd d")
                                               : QStringLiteral("d");
    // Labels only every so many days when the days are narrower than a number: 24 pixels of label
    // over days of 23.2 pixels round up to every second day. The lower bound of 1.0 keeps the
    // divisor away from zero.
    const int dayLabelEvery =
        std::max(1, int(std::ceil((metrics.horizontalAdvance(QStringLiteral("00")) + 8) /
                                  std::max(dayWidth, 1.0))));
    const int dayRow = Margin / 2;
    const int hourRow = dayRow + g.lineHeight;
    const int axisBottom = g.axisHeight - 2;

    painter.setPen(text);
    const QDate firstDay = QDateTime::fromMSecsSinceEpoch(g.fromMs, m_zone).date();
    int dayIndex = 0;
    // Steps by calendar date and asks for each day's start in the zone, so that days of 23 or 25
    // hours keep their true width. A day that starts exactly at the end of the period is left out.
    for (QDate day = firstDay; day.startOfDay(m_zone).toMSecsSinceEpoch() < g.toMs;
         day = day.addDays(1), ++dayIndex) {
        const qint64 startMs = day.startOfDay(m_zone).toMSecsSinceEpoch();
        const int dayX = g.x(startMs);
        // The first day may have begun before the period. It then gets no line, which x() would
        // put on the left edge, but still its label, held inside the plot.
        if (startMs >= g.fromMs) {
            painter.setPen(grid);
            painter.drawLine(dayX, dayRow, dayX, lanesBottom);
        }
        if (dayIndex % dayLabelEvery == 0) {
            painter.setPen(text);
            const int labelX = std::max(dayX, g.plotLeft) + 3;
            painter.drawText(QRect(labelX, dayRow, g.plotRight - labelX, g.lineHeight),
                             Qt::AlignLeft | Qt::AlignVCenter, day.toString(dayFormat));
        }
        if (tickStep == 0)
            continue;
        // Begins one step after midnight, where the day's own line already stands.
        for (int hour = tickStep; hour < 24; hour += tickStep) {
            const qint64 atMs = QDateTime(day, QTime(hour, 0), m_zone).toMSecsSinceEpoch();
            if (atMs <= g.fromMs || atMs >= g.toMs)
                continue;
            const int hourX = g.x(atMs);
            painter.setPen(grid);
            painter.drawLine(hourX, axisBottom - 4, hourX, axisBottom);
            if (labelStep != 0 && hour % labelStep == 0) {
                painter.setPen(text);
                painter.drawText(QRect(hourX - labelWidth / 2, hourRow, labelWidth, g.lineHeight),
                                 Qt::AlignCenter, clockText(QTime(hour, 0)));
            }
        }
    }
    painter.setPen(grid);
    painter.drawLine(g.plotLeft, axisBottom, g.plotRight, axisBottom);

    if (m_lanes.isEmpty()) {
        painter.setPen(text);
        painter.drawText(QRect(Margin, g.lanesTop, width() - 2 * Margin, g.laneHeight),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("No controller was heard in this period."));
    }
    for (qsizetype i = 0; i < m_lanes.size(); ++i) {
        const HistoryLane &lane = m_lanes[i];
        const int top = g.laneTop(i);
        const QRect nameRect(Margin, top, g.nameWidth - 2 * Margin, g.laneHeight);
        painter.setPen(text);
        painter.drawText(
            nameRect, Qt::AlignLeft | Qt::AlignVCenter,
            metrics.elidedText(historyLaneName(lane), Qt::ElideRight, nameRect.width()));
        const int bandTop = top + 3;
        const int bandHeight = g.laneHeight - 6;
        // Moving bands wait for a second pass, since the band that follows would otherwise paint
        // over a mark that is wider than its time.
        for (const TimelineBand &band : lane.timeline.bands) {
            if (band.kind == TimelineBand::Kind::Moving)
                continue;
            const int left = g.x(band.fromMs);
            // Even a band shorter than a pixel keeps one, so that it does not vanish.
            const int right = std::max(g.x(band.toMs), left + 1);
            fillBand(painter, QRect(left, bandTop, right - left, bandHeight), band.kind, base);
        }
        // Drawn over the bands on either side of them.
        for (const TimelineBand &band : lane.timeline.bands) {
            if (band.kind != TimelineBand::Kind::Moving)
                continue;
            const int left = g.x(band.fromMs);
            const int markWidth = std::max(g.x(band.toMs) - left, MovingMarkWidth);
            painter.fillRect(QRect(left - 1, top + 1, markWidth, g.laneHeight - 2),
                             bandColour(band.kind));
        }
        for (const ScheduleMark &mark : lane.timeline.schedule) {
            // Skipped rather than clamped: x() would draw a mark from outside the period on the
            // edge, as if it belonged there.
            if (mark.atMs < g.fromMs || mark.atMs >= g.toMs)
                continue;
            const int markX = g.x(mark.atMs);
            painter.setPen(schedulePen(mark.closing));
            painter.drawLine(markX, top + 1, markX, top + g.laneHeight - 2);
        }
        // Over everything else on the lane: what a keeper must see first.
        for (const ProblemSpan &span : lane.timeline.problems) {
            const QRect area = problemArea(g, i, span);
            if (!area.isEmpty())
                fillProblem(painter, area, base, text);
        }
        painter.setPen(grid);
        painter.drawLine(g.plotLeft, top + g.laneHeight - 1, g.plotRight, top + g.laneHeight - 1);
    }

    // The legend, in words beside each colour.
    const QList<LegendItem> items = legendItems();
    const int swatch = g.lineHeight - 2;
    for (qsizetype i = 0; i < items.size(); ++i) {
        // Fills the legend row by row: item 5 lands in column 1 of row 1, both counted from 0.
        const int x = Margin + int(i % LegendColumns) * g.legendColumnWidth;
        const int y = g.legendTop + int(i / LegendColumns) * (g.lineHeight + 4);
        const QRect box(x, y + 1, swatch, swatch);
        const LegendItem &item = items[i];
        // An empty optional never equals a kind, so the schedule and judgement items pass on to
        // the branches below.
        if (item.band == TimelineBand::Kind::Moving) {
            painter.fillRect(QRect(box.center().x() - 1, box.top(), MovingMarkWidth, box.height()),
                             bandColour(*item.band));
        } else if (item.band) {
            fillBand(painter, box, *item.band, base);
        } else if (item.problem) {
            fillProblem(painter, box, base, text);
        } else {
            painter.setPen(schedulePen(item.closing));
            painter.drawLine(box.center().x(), box.top(), box.center().x(), box.bottom());
        }
        painter.setPen(text);
        painter.drawText(
            QRect(x + swatch + Margin, y, g.legendColumnWidth - swatch - Margin, g.lineHeight),
            Qt::AlignLeft | Qt::AlignVCenter, item.text);
    }

    // Drawn last, so that nothing covers the frame.
    if (hasFocus()) {
        painter.setPen(palette().color(QPalette::Highlight));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

bool HistoryTimelineView::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QString tip = toolTipAt(help->pos());
        // Also hides a tip still showing from an earlier place. The event counts as handled either
        // way and does not reach the base class.
        if (tip.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            // Names and sentences come from the network: escaped, and always
            // rich text, so that Qt never guesses a name to be markup.
            QToolTip::showText(help->globalPos(),
                               QStringLiteral("<p>%1</p>").arg(tip.toHtmlEscaped()), this);
        }
        return true;
    }
    return QWidget::event(event);
}

QString HistoryTimelineView::toolTipAt(QPoint pos) const
{
    const Geometry g = geometry();
    // Checked before the division, which rounds towards zero: 5 pixels above the lanes would
    // otherwise give index 0 and a tip for the first lane. The next check turns away the legend
    // below the lanes.
    if (pos.y() < g.lanesTop || pos.x() > g.plotRight)
        return {};
    const qsizetype index = (pos.y() - g.lanesTop) / g.laneHeight;
    if (index >= m_lanes.size())
        return {};
    const HistoryLane &lane = m_lanes[index];
    if (pos.x() < g.plotLeft)
        return {};
    for (const ProblemSpan &span : lane.timeline.problems) {
        // One pixel of tolerance on each side makes a narrow mark easier to hit. Where judgements
        // overlap, the first in the list answers.
        if (problemArea(g, index, span).adjusted(-1, -1, 1, 1).contains(pos))
            return problemWords(span, m_zone, m_toMs);
    }
    const qint64 atMs = g.time(pos.x());
    const TimelineBand *found = nullptr;
    for (const TimelineBand &band : lane.timeline.bands) {
        // A moving mark is wider on the screen than in time.
        const bool moving = band.kind == TimelineBand::Kind::Moving &&
                            std::abs(g.x(band.fromMs) - pos.x()) <= MovingMarkWidth;
        // The first band that contains the time is kept, but a moving mark near the pointer
        // replaces it and ends the search, as it is drawn on top. Without a match the tip gives
        // only the time under the pointer.
        if (moving || (band.fromMs <= atMs && atMs < band.toMs && found == nullptr))
            found = &band;
        if (moving)
            break;
    }
    QString tip = found == nullptr
                      ? shortTime(atMs, m_zone)
                      : QStringLiteral("%1 from %2 to %3")
                            .arg(bandWords(found->kind), shortTime(found->fromMs, m_zone),
                                 shortTime(found->toMs, m_zone));
    tip[0] = tip[0].toUpper();
    if (lane.cut)
        tip += QStringLiteral(" (too many rows in this period: drawn up to the last one read)");
    return tip;
}

// Puts the picture into words for a screen reader: first one sentence for each lane about its
// latest day with data, then the judgements of the lanes that have some.
QString HistoryTimelineView::summaryText() const
{
    if (m_lanes.isEmpty())
        return QStringLiteral("No controller was heard in this period.");
    QStringList parts;
    for (const HistoryLane &lane : m_lanes) {
        const auto &days = lane.timeline.days;
        // Searches from the end, so it finds the latest day that has data. The remark taken from
        // that day below can therefore not be "Not heard".
        const auto heard = std::find_if(days.rbegin(), days.rend(),
                                        [](const DaySummary &day) { return !day.noData; });
        if (heard == days.rend()) {
            parts << QStringLiteral("%1: not heard in this period").arg(historyLaneName(lane));
            continue;
        }
        QStringList said;
        if (heard->openedAt)
            said << QStringLiteral("opened %1").arg(historyClockText(heard->openedAt, heard->day));
        if (heard->closedAt)
            said << QStringLiteral("closed %1").arg(historyClockText(heard->closedAt, heard->day));
        const QString remark = historyDayRemark(*heard);
        if (!remark.isEmpty())
            said << remark.toLower();
        if (said.isEmpty())
            said << QStringLiteral("no door change");
        parts << QStringLiteral("%1 on %2: %3")
                     .arg(historyLaneName(lane), historyDayText(heard->day),
                          said.join(QStringLiteral(", ")));
    }
    QString text = parts.join(QStringLiteral(". ")) + u'.';
    for (const HistoryLane &lane : m_lanes) {
        const QList<ProblemSpan> &problems = lane.timeline.problems;
        if (problems.isEmpty())
            continue;
        QStringList said;
        // With 5 judgements this says "2 earlier ones", and the loop then names those at index 2,
        // 3 and 4. With 3 or fewer the loop starts at 0.
        if (problems.size() > ProblemsSaid)
            said << QStringLiteral("%1 earlier ones").arg(problems.size() - ProblemsSaid);
        for (qsizetype i = std::max<qsizetype>(0, problems.size() - ProblemsSaid);
             i < problems.size(); ++i)
            said << problemWords(problems[i], m_zone, m_toMs);
        text += QStringLiteral(" %1: %2").arg(historyLaneName(lane), said.join(u' '));
    }
    return text;
}

QRect HistoryTimelineView::problemArea(qsizetype lane, qsizetype span) const
{
    // An index out of range gives an empty rectangle, as does a span outside the period.
    if (lane < 0 || lane >= m_lanes.size() || span < 0 ||
        span >= m_lanes[lane].timeline.problems.size())
        return {};
    return problemArea(geometry(), lane, m_lanes[lane].timeline.problems[span]);
}

QRect HistoryTimelineView::problemArea(const Geometry &g, qsizetype lane,
                                       const ProblemSpan &span) const
{
    // A span that ends exactly as the period begins is still shown, at the left edge; one that
    // starts exactly at the period's end is not.
    if (span.toMs < g.fromMs || span.fromMs >= g.toMs)
        return {};
    // The lower part of the lane: the door's band stays readable above it.
    const int top = g.laneTop(lane);
    const int height = std::max(5, (g.laneHeight - 2) / 2);
    const int left = g.x(span.fromMs);
    // A short span is widened to the right and, where the plot ends, moved left instead. With
    // plotRight 820 and a moment at x 818, right becomes 820 and the rectangle starts at 815,
    // still 5 pixels wide.
    const int right = std::min(std::max(g.x(span.toMs), left + ProblemMarkWidth), g.plotRight);
    return QRect(std::min(left, right - ProblemMarkWidth), top + g.laneHeight - 1 - height,
                 std::max(right - left, ProblemMarkWidth), height);
}
