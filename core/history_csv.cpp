#include "core/history_csv.h"
