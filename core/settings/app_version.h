#pragma once

// The application version text, shown in the status line and by --version.
inline constexpr char RoostwickVersion[] = "1.00b7";
