// The PNG writer: an image as an 8-bit RGBA PNG file, for the picture command's --png.
#pragma once

#include <string>

#include "services/base/image.h"

namespace qb {

// Writes the image as a PNG file; false with a reason on failure (the reason alone: the caller
// names the file).
bool writePng(const Image& image, const std::string& path, std::string* error);

}  // namespace qb
