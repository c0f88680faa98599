/*
 * Holds the single run record, starting from its member defaults.
 */
#include "run/runrecord.h"

RunRecord runRecord;
