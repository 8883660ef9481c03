#include "core/history_timeline.h"
