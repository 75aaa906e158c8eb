// Widths of table columns sized from what they hold, within the room there is.
#pragma once

#include <vector>

namespace tarnwick {

struct ColumnNeed {
    long content;    // what the column's widest text needs
    long preferred;  // the width it takes when the room allows
    long floor;      // it never gets narrower (its heading)
    long weight;     // its share of room left over
};

// Widths that add up to `room` (unless the floors alone exceed it). When
// every column gets its content and its preferred width, what is left goes by
// weight. Else, when every content fits, the rest of the room goes to the
// columns below their preferred width, in proportion to what they lack. Else
// the widest columns give way: they are cut to one common width, no column
// below its floor, so that narrow columns keep their whole content.
std::vector<long> fit_columns(long room, const std::vector<ColumnNeed>& columns);

}  // namespace tarnwick
