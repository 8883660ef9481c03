#include "core/history_writer.h"
