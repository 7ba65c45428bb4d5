// The link pass of the packer as the packed format states it, in one pass
// over all facets in order: the link bitmap that the packer's pieces, linked
// apart and mended at their starts, must give.
#pragma once

#include <string>

#include "mesh/stl_model.h"

// The link bitmap of the model's facets: ceil(nFacet / 8) bytes, bit i % 8
// of byte i / 8 set when facet i is linked to facet i - 1.
std::string ReferenceLinkBitmap(const StlModel& model);
