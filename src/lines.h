#pragma once
// Display lines, held compactly. The store lives in base, so that the protocol modules can fill
// one directly (a menu's links) and hand it over whole.
#include "base/lines.h"

using base::Lines;
using base::LinesView;
