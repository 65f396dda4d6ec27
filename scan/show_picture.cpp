// SHOW_SCAN and SHOW_BONE: one mechanism and a table of their differences. The picture is sent
// through the graphics module; a key or the time ends each wait and is dropped.
#include "scan/show_picture.h"

#include "scan/graph.h"
#include "services/base/format.h"

namespace qb {

namespace {

struct Twin {
  Colour colour;
  bool logo;  // the second clear and the filled box
  const char* prompt;
};

constexpr Twin Scan{colour::of(colour::Black, colour::Cyan), false,
                    "--Press Any Key to Continue--"};
constexpr Twin Bone{colour::of(colour::Black, colour::Black), true,
                    "--Press Any Key To Continue--"};

// Where the commands go when the program has no graphics output at all.
class NullVideo final : public VideoSink {
 public:
  void put(std::uint8_t) override {}
};

class ShowPicture : Procedure {
 public:
  ShowPicture(App& a, const Twin& twin) : Procedure(a), twin(twin) {}

  void run(const std::string& file) {
    ScreenTable t{.top = 1, .left = 1, .colour = twin.colour};
    t.areas = {{1, 1, 25, 80, twin.colour}};
    Window w(ui, t);
    ui.discardKeys();
    ui.blank(TextScreen::Whole);
    NullVideo none;
    Graph g(app.outside.video ? *app.outside.video : none);
    g.SETHIRES(0);
    g.LOADCSET(0, "SMALL");
    g.CLRSCREEN();
    if (twin.logo) {
      g.CLRSCREEN();
      g.BOXFILL(0, 0, 1350, 1000, 128, 9);
    }
    g.PICREAD(0, 0, 0, file);
    timedWait(PictureWait);
    g.SAYSTRING(675, 50, 0, 8, 0, twin.prompt);
    timedWait(PromptWait);
    g.CLRSCREEN();
    g.SETTEXT();
    ui.discardKeys();
  }

 private:
  // Waits n hundredths of a second or until a key is waiting; the key is left for the next
  // discard. The time is measured on a clock that does not start again at midnight, so a wait
  // that spans midnight ends on time too.
  void timedWait(std::int64_t n) {
    ui.discardKeys();
    ui.waitForKey(n);
  }

  const Twin& twin;
};

}  // namespace

void SHOW_SCAN(App& app) {
  std::string file = join({app.GLO.PICTUREPATH.clip(), "\\", app.data.CAR.SCANIMAGE.clip()});
  ShowPicture(app, Scan).run(file);
}

void SHOW_BONE(App& app) {
  ShowPicture(app, Bone).run("QHS.PCX");
}

}  // namespace qb
