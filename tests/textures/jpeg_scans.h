// A JPEG's scans as libjpeg's compressor takes them.
#pragma once
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "tests/textures/image_writers.h"

namespace texturetest {

// Has `c` write `scans` (none: its own script); `script` holds them until
// the image is written.
void setScans(jpeg_compress_struct& c, const std::vector<JpegScan>& scans, std::vector<jpeg_scan_info>& script);

}  // namespace texturetest
