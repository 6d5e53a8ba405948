#include <gtest/gtest.h>

#include "support/query_sweep.h"
