#include <cstdio>

#include "platform/platform.h"
#include "tools/tool_main.h"
#include "viewer/view.h"

// A terminal here is one that carries out escape sequences: a Windows
// console without them gets neither colours nor screen clears.
int main(int argc, char** argv) {
  return run_tool(argc, argv, "gatetally-view",
                  [](int n, const char* const* args, ToolOutput& out, std::FILE* err) {
                    return run_viewer(n, args, output_has_colour(), stdin, out, err);
                  });
}
