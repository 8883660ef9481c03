#include "bench/figures.h"

#include <algorithm>
#include <cstdio>

Spread spreadOf(std::vector<double> values)
{
    Spread spread;
    spread.count = values.size();
    if (values.empty())
        return spread;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    // With an even count the median is the mean of the two middle values: 1, 2, 3, 10 give (2 + 3)
    // / 2 = 2.5.
    spread.median = values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    spread.lowest = values.front();
    spread.highest = values.back();
    return spread;
}

std::string describe(double value, const char *unit, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f%s%s", decimals, value, *unit ? " " : "", unit);
    return text;
}

std::string describe(const Spread &spread, const char *unit, int decimals)
{
    // One run has no range worth showing, so only its value is printed.
    if (spread.count <= 1)
        return describe(spread.median, unit, decimals);
    char text[128];
    std::snprintf(text, sizeof text, "%.*f%s%s (%.*f to %.*f, %zu runs)", decimals, spread.median,
                  *unit ? " " : "", unit, decimals, spread.lowest, decimals, spread.highest,
                  spread.count);
    return text;
}

std::string mebibytes(double bytes)
{
    return describe(bytes / (1024.0 * 1024.0), "MiB");
}

void printFigure(const Figure &figure)
{
    // The dash stays when the ratio is negative, the mark for a figure without one.
    char ratio[32] = "-";
    if (figure.ratio >= 0)
        std::snprintf(ratio, sizeof ratio, "%.2f", figure.ratio);
    std::printf("figure | %s | %s | %s | %s | %s | %s\n", figure.name.c_str(), figure.value.c_str(),
                figure.reference.c_str(), ratio, figure.goal.c_str(),
                figure.met ? "met" : "NOT MET");
    std::fflush(stdout);
}

void printInformation(const std::string &name, const std::string &value,
                      const std::string &reference, double ratio)
{
    char ratioText[32] = "-";
    if (ratio >= 0)
        std::snprintf(ratioText, sizeof ratioText, "%.2f", ratio);
    std::printf("figure | %s | %s | %s | %s | none set | -\n", name.c_str(), value.c_str(),
                reference.c_str(), ratioText);
    std::fflush(stdout);
}
