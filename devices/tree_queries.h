// The device manager's helpers over the component tree live in
// components/tree_queries.h; this header forwards there for code written
// before they moved, and goes once no code includes it any more.
#pragma once

#include "components/tree_queries.h"
