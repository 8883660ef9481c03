#include "core/history_recorder.h"
