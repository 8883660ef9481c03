#pragma once

#include <string>
#include <vector>

// Several runs of one measurement: the median and the spread.
struct Spread
{
    double median = 0;
    double lowest = 0;
    double highest = 0;
    std::size_t count = 0;
};
Spread spreadOf(std::vector<double> values);

// "98.2 ms (91.0 to 120.3, 9 runs)"
std::string describe(const Spread &spread, const char *unit, int decimals = 1);
// "98.2 ms"
std::string describe(double value, const char *unit, int decimals = 1);

// One figure of the benchmarks beside its reference. Printed as a line that
// starts with "figure |", which scripts/run-all collects into the summary
// at the end of run-bench:
//
//   figure | start-up time | roostwick 98.2 ms ... | bare window 61.0 ms ... | 1.61 | <= 1.3 | NOT
//   MET
struct Figure
{
    std::string name;
    std::string value;
    std::string reference;
    // value / reference; negative when the figure has no ratio.
    double ratio = -1;
    std::string goal;
    bool met = false;
};
void printFigure(const Figure &figure);
// A figure without a goal to judge it by: "none set | -" where the goal and
// the verdict stand. `ratio` negative: none.
void printInformation(const std::string &name, const std::string &value,
                      const std::string &reference, double ratio);

// MiB with one decimal.
std::string mebibytes(double bytes);
