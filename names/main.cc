#include <cstdio>

#include "names/names.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  argv = utf8_command_line(&argc, argv);
  begin_console_output();
  ToolOutput out = standard_output();
  int status = run_names(argc, argv, out, stderr, nullptr);
  if (!close_output(out, "gatetally-names", stderr) && status == TOOL_OK) status = TOOL_PROBLEM;
  end_console_output();
  return status;
}
