#include <cstdio>

#include "check/check.h"

int main(int argc, char** argv) {
  ToolOutput out = tool_output(stdout, "standard output");
  const int status = run_check(argc, argv, out, stderr);
  if (!close_output(out, "gatetally-check", stderr) && status == TOOL_OK) return TOOL_PROBLEM;
  return status;
}
