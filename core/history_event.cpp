#include "core/history_event.h"
