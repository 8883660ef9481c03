/*
 * Formats times of day, dates and durations as text. The clock functions give an empty string for
 * an invalid time, and the date forms put the ISO date in front of what those return. Durations
 * take a path of their own: from an hour on the caller's unit is ignored, below that it picks the
 * wording.
 */
#include "core/texts/clock_texts.h"

#include <algorithm>

QString clockText(QTime time)
{
    return time.isValid() ? time.toString(u"HH:mm") : QString();
}

QString clockTextWithSeconds(QTime time)
{
    return time.isValid() ? time.toString(u"HH:mm:ss") : QString();
}

std::optional<QString> clockText(std::int32_t hour, std::int32_t minute)
{
    // Checked before a QTime is built: hour 24 would make an invalid one, and so an empty text
    // instead of nothing.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59)
        return std::nullopt;
    return clockText(QTime(int(hour), int(minute)));
}

QString dateClockText(const QDateTime &at)
{
    return at.isValid() ? at.date().toString(Qt::ISODate) + u' ' + clockText(at.time()) : QString();
}

QString dateClockTextWithSeconds(const QDateTime &at)
{
    return at.isValid() ? at.date().toString(Qt::ISODate) + u' ' + clockTextWithSeconds(at.time())
                        : QString();
}

QString durationText(std::chrono::milliseconds duration, ShortDuration unit)
{
    using namespace std::chrono;
    const milliseconds length = std::max(duration, milliseconds::zero());
    const auto totalMinutes = duration_cast<minutes>(length).count();
    if (length >= hours(1)) {
        // 7,500,000 ms are 125 whole minutes: 125 / 60 gives "2 h" and the remainder adds " 5
        // min".
        const QString text = QStringLiteral("%1 h").arg(totalMinutes / 60);
        return totalMinutes % 60 == 0 ? text
                                      : text + QStringLiteral(" %1 min").arg(totalMinutes % 60);
    }
    switch (unit) {
    case ShortDuration::Seconds:
    case ShortDuration::SecondsInWords: {
        // Whole seconds print without a fraction; a timeout of 0.5 s keeps its.
        const QString count = QString::number(double(length.count()) / 1000.0, 'g', 9);
        if (unit == ShortDuration::Seconds)
            return count + QStringLiteral(" s");
        // Only exactly 1000 ms takes the singular; 1500 ms reads "1.5 seconds".
        return count +
               (length == seconds(1) ? QStringLiteral(" second") : QStringLiteral(" seconds"));
    }
    case ShortDuration::Minutes:
        // Whole minutes are rounded down, so 59 s reads "0 min".
        return QStringLiteral("%1 min").arg(totalMinutes);
    case ShortDuration::MinutesInWords:
        return QStringLiteral("%1 %2")
            .arg(totalMinutes)
            .arg(totalMinutes == 1 ? QStringLiteral("minute") : QStringLiteral("minutes"));
    }
    // Reached only with a value that is none of the enumerators.
    return {};
}
