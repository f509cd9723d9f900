#include <cstdio>

#include "names/names.h"

int main(int argc, char** argv) {
  ToolOutput out = tool_output(stdout, "standard output");
  const int status = run_names(argc, argv, out, stderr, nullptr);
  if (!close_output(out, "gatetally-names", stderr) && status == TOOL_OK) return TOOL_PROBLEM;
  return status;
}
