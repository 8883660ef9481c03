#pragma once

#include "app/history_reading.h"

#include <QList>
#include <QTimeZone>
#include <QWidget>

// The timeline of the History window, painted: one lane per controller with
// its door open and closed as coloured bands, moving as a thin mark, the
// times it was not heard hatched and the times no program watched grey,
// its scheduled opening and closing as thin lines, the night watch's
// judgements as a cross-hatched strip along the lane's foot ("needs a
// look"), a time axis in local time and a legend. A month of one controller is hundreds of bands;
// painting them is one pass over the list.
class HistoryTimelineView : public QWidget
{
    Q_OBJECT
public:
    explicit HistoryTimelineView(QWidget *parent = nullptr);

    // What to draw: the lanes over [fromMs, toMs), in `zone`.
    void setLanes(QList<HistoryLane> lanes, qint64 fromMs, qint64 toMs, const QTimeZone &zone);
    const QList<HistoryLane> &lanes() const { return m_lanes; }
    qint64 fromMs() const { return m_fromMs; }
    qint64 toMs() const { return m_toMs; }

    // In words, for a screen reader: each lane's latest day that was heard,
    // and what needed a look in the period.
    QString summaryText() const;
    // Where problem `span` of `lane` is drawn (empty when it is not).
    QRect problemArea(qsizetype lane, qsizetype span) const;
    // The tooltip at `pos`, as plain text (empty where there is none).
    QString toolTipAt(QPoint pos) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Geometry;
    Geometry geometry() const;
    QRect problemArea(const Geometry &g, qsizetype lane, const ProblemSpan &span) const;

    QList<HistoryLane> m_lanes;
    qint64 m_fromMs = 0;
    qint64 m_toMs = 0;
    QTimeZone m_zone;
};
