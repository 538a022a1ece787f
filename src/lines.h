#pragma once
// Display lines, held compactly; the store lives in base beside the other compact stores.
#include "base/lines.h"

using base::Lines;
using base::LinesView;
