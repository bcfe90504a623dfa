// How a fill of a live detail frame ended.
#pragma once

enum class FillResult {
    Done,    // the list shows its source
    Failed,  // the source no longer resolves; the list was left as far as it got
    Ended,   // the operator chose to end the program in a value's dialog
};
