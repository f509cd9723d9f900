#include <cstdio>

#include "check/check.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  argv = utf8_command_line(&argc, argv);
  begin_console_output();
  ToolOutput out = standard_output();
  int status = run_check(argc, argv, out, stderr);
  if (!close_output(out, "gatetally-check", stderr) && status == TOOL_OK) status = TOOL_PROBLEM;
  end_console_output();
  return status;
}
