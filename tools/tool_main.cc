/*
 * Runs a tool between console setup and teardown; a failed close of standard output turns TOOL_OK
 * into TOOL_PROBLEM.
 */
#include "tools/tool_main.h"

#include "platform/platform.h"

int run_tool(int argc, char** argv, const char* program, ToolRun run) {
  argv = utf8_command_line(&argc, argv);
  begin_console_output();
  ToolOutput out = standard_output();
  int status = run(argc, argv, out, stderr);
  if (!close_output(out, program, stderr) && status == TOOL_OK) status = TOOL_PROBLEM;
  end_console_output();
  return status;
}
