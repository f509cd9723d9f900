#include <cstdio>

#include "platform/platform.h"
#include "viewer/view.h"

// A terminal here is one that carries out escape sequences: a Windows
// console without them gets neither colours nor screen clears.
int main(int argc, char** argv) {
  argv = utf8_command_line(&argc, argv);
  begin_console_output();
  ToolOutput out = standard_output();
  int status = run_viewer(argc, argv, output_has_colour(), stdin, out, stderr);
  if (!close_output(out, "gatetally-view", stderr) && status == TOOL_OK) status = TOOL_PROBLEM;
  end_console_output();
  return status;
}
