// VRML 1.0 worlds that expand far beyond their text through DEF and USE,
// for the load tests and the timing tool. Header-only.
#pragma once
#include <algorithm>
#include <string>

namespace vrml1worlds {

// Each level holds the one below twice, and every level is drawn: 2^(levels
// + 1) - 1 shapes (cubes unless said) from a file of levels + 2 lines.
inline std::string doublingWorld(int levels, const std::string& shape = "Cube { }") {
  std::string text = "#VRML V1.0 ascii\nDEF L0 Separator { " + shape + " }\n";
  for (int i = 1; i <= levels; ++i) {
    const std::string below = std::to_string(i - 1);
    text.append("DEF L").append(std::to_string(i)).append(" Separator { USE L").append(below);
    text.append(" USE L").append(below).append(" }\n");
  }
  return text;
}

// 10^levels small grey cubes a unit apart, each in a Separator with the
// property nodes an exporter writes (ten nodes a shape), made of levels of
// ten copies each that step along x and y in turn. Last of all, a big red
// cube in front of the middle of the grid.
inline std::string gridWorld(int levels) {
  std::string group =
      "DEF G0 Separator { Transform { } ShapeHints { } Texture2 { } Texture2Transform { }\n"
      "  MaterialBinding { } NormalBinding { } Normal { vector 0 0 1 }\n"
      "  Material { ambientColor 0 0 0 diffuseColor 0.5 0.5 0.5 }\n"
      "  Cube { width 0.5 height 0.5 depth 0.5 } }\n";
  int step[2] = {1, 1};
  for (int i = 1; i <= levels; ++i) {
    const int axis = (i - 1) % 2;
    const std::string move = axis == 0 ? std::to_string(step[0]) + " 0 0" : "0 " + std::to_string(step[1]) + " 0";
    const std::string below = "USE G" + std::to_string(i - 1);
    std::string next = "DEF G" + std::to_string(i) + " Separator {\n" + group;
    for (int copy = 1; copy < 10; ++copy) next += "Translation { translation " + move + " } " + below + "\n";
    group = next + "}\n";
    step[axis] *= 10;
  }
  // The grid spans 0 .. step - 1 on each axis.
  const std::string side = std::to_string(std::max(step[0], step[1]) / 5 + 1);
  return "#VRML V1.0 ascii\nSeparator {\nDirectionalLight { direction 0 0 -1 }\n" + group +
         "Material { ambientColor 0 0 0 diffuseColor 1 0 0 }\n"
         "Translation { translation " + std::to_string((step[0] - 1) / 2.0f) + " " +
         std::to_string((step[1] - 1) / 2.0f) + " 5 }\n"
         "Cube { width " + side + " height " + side + " depth 1 }\n}\n";
}

}  // namespace vrml1worlds
