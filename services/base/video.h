// The video-output sink: where the graphics module writes its command strings, one byte at a
// time, as the DOS program wrote them through the video BIOS. Tests replace it with a recorder.
#pragma once

#include <cstdint>

namespace qb {

class VideoSink {
 public:
  virtual ~VideoSink() = default;
  // Takes the next byte of the output stream. Never fails and never blocks.
  virtual void put(std::uint8_t byte) = 0;
};

}  // namespace qb
