#pragma once

#include <chrono>

// Smoke runs: each benchmark once with small counts and short times, as a
// test of the suite (label bench). They show that the benchmark still sets
// up, drives and measures what it should, and fail where it measured
// nothing; their figures say nothing of speed.

// Removes "--smoke" from the arguments, wherever it stands; whether it was
// there.
bool takeSmokeOption(int &argc, char **argv);

// The link worker's pause between cycles in the smoke runs of benchmarks
// that run the window in-process: what takes the full run fifteen seconds
// of aging takes a second and a half.
inline constexpr std::chrono::milliseconds SmokeCyclePause{100};
