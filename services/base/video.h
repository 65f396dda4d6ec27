// The video output: the sink where the graphics module writes its command strings, one byte at a
// time, as the DOS program wrote them through the video BIOS, and the view of the graphics
// display those commands draw, which the screen services present. Tests replace the sink with a
// recorder.
#pragma once

#include <cstdint>
#include <vector>

#include "services/base/image.h"

namespace qb {

class VideoSink {
 public:
  virtual ~VideoSink() = default;
  // Takes the next byte of the output stream. Never fails and never blocks.
  virtual void put(std::uint8_t byte) = 0;
};

// The graphics display as the screen services show it: whether it covers the text screen, its
// pixels and the texts drawn on them, and a count of its visible changes.
class GraphicsView {
 public:
  virtual ~GraphicsView() = default;
  // True while the display covers the text screen (graphics mode).
  virtual bool graphicsMode() const = 0;
  virtual const Image& display() const = 0;
  // The texts drawn on the display since it was last cleared, in drawing order.
  virtual const std::vector<Caption>& captions() const = 0;
  // Increases whenever the pixels or the mode change, and only then.
  virtual std::uint64_t version() const = 0;
};

}  // namespace qb
