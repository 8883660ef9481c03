#include "core/history_store.h"
